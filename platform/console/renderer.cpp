// The ncursesw renderer of the console: code page 437 glyphs as Unicode, the
// 16 PC colours, the cursor, the bell. It runs in the alternate screen on
// duplicates of the terminal's descriptors, so standard output stays a
// plain stream (kept in memory meanwhile, see terminal_guard.h).
//
// At exit with the renderer still up in a text mode (a fatal error after the
// screen was set up), the alternate screen is left and the console's rows are
// printed as text, so the screen stays readable and the error message lands
// below it.
#include "platform/console/renderer.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "platform/console/access.h"
#include "platform/console/band_view_render.h"
#include "platform/console/cp437.h"
#include "platform/console/operating_rows.h"
#include "platform/console/state.h"
#include "platform/process/terminal_guard.h"

// After the system's headers: curses defines macros for common names.
#include <curses.h>

namespace {

// The receive window: the top rows of the 80x25 screen.
constexpr int kReceiveRows = 18;

// PC colour number (blue = 1, green = 2, red = 4) to curses colour.
constexpr std::array<short, 8> kCursesColour = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                                COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                                COLOR_YELLOW, COLOR_WHITE};

volatile sig_atomic_t resized = 0;

void on_resize(int) {
  resized = 1;
}

void install_resize_handler() {
  struct sigaction current {};
  if (sigaction(SIGWINCH, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction action {};
  action.sa_handler = on_resize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, nullptr);
}

// ncurses 6.4 sends its output after every cursor movement until its screen
// has once been suspended and resumed, so a frame that changed two cells was
// three writes to the terminal. One suspend and resume right at the start,
// its output and its terminal modes sent to /dev/null, makes a frame one
// write; the first frame then repaints the whole screen. What newterm has
// queued (the alternate screen) goes to the terminal first, with a clear.
void renderer_resume_once(int out_fd) {
  doupdate();
  const int terminal = fcntl(out_fd, F_DUPFD_CLOEXEC, 3);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (terminal >= 0 && null >= 0 && dup3(null, out_fd, O_CLOEXEC) >= 0) {
    endwin();
    doupdate();
    dup3(terminal, out_fd, O_CLOEXEC);
    clearok(curscr, TRUE);
  }
  if (null >= 0) ::close(null);
  if (terminal >= 0) ::close(terminal);
}

// Owns one ncurses screen on duplicated terminal descriptors.
class renderer_session {
 public:
  // Empty when ncurses cannot drive this terminal (unknown TERM).
  static std::optional<renderer_session> open();

  renderer_session(renderer_session&& other) noexcept
      : screen_(std::exchange(other.screen_, nullptr)),
        out_(std::exchange(other.out_, nullptr)),
        in_(std::exchange(other.in_, nullptr)),
        ctype_(std::move(other.ctype_)),
        ended_(other.ended_) {}
  renderer_session& operator=(renderer_session&&) = delete;
  renderer_session(const renderer_session&) = delete;
  renderer_session& operator=(const renderer_session&) = delete;
  ~renderer_session() noexcept { close(); }

  int out_fd() const { return fileno(out_); }

  // Leaves curses mode: the alternate screen, cursor and modes go back.
  void end() noexcept {
    if (screen_ != nullptr && !ended_) {
      set_term(screen_);
      endwin();
      ended_ = true;
    }
  }

  void close() noexcept {
    if (screen_ == nullptr) return;
    end();
    delscreen(screen_);
    screen_ = nullptr;
    std::fclose(out_);
    std::fclose(in_);
    std::setlocale(LC_CTYPE, ctype_.c_str());
  }

 private:
  renderer_session(SCREEN* screen, FILE* out, FILE* in, std::string ctype)
      : screen_(screen), out_(out), in_(in), ctype_(std::move(ctype)) {}

  SCREEN* screen_ = nullptr;
  FILE* out_ = nullptr;
  FILE* in_ = nullptr;
  std::string ctype_;  // the locale's character type before the session
  bool ended_ = false;
};

std::optional<renderer_session> renderer_session::open() {
  // Wide characters need a UTF-8 character type; C.UTF-8 is always there.
  std::string ctype = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");

  const int out_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  const int in_fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  FILE* out = out_fd >= 0 ? fdopen(out_fd, "w") : nullptr;
  FILE* in = in_fd >= 0 ? fdopen(in_fd, "r") : nullptr;
  SCREEN* screen = (out != nullptr && in != nullptr) ? newterm(nullptr, out, in) : nullptr;
  // A terminal type the terminfo database does not know: nearly every
  // terminal emulator today understands xterm's sequences.
  if (screen == nullptr && out != nullptr && in != nullptr) screen = newterm("xterm", out, in);
  if (screen == nullptr) {
    if (out != nullptr) {
      std::fclose(out);
    } else if (out_fd >= 0) {
      ::close(out_fd);
    }
    if (in != nullptr) {
      std::fclose(in);
    } else if (in_fd >= 0) {
      ::close(in_fd);
    }
    std::setlocale(LC_CTYPE, ctype.c_str());
    return std::nullopt;
  }
  renderer_resume_once(out_fd);
  return renderer_session(screen, out, in, std::move(ctype));
}

// What the terminal shows now, to draw only the difference.
struct shown_screen {
  std::uint8_t chars[kConsoleHeight][kConsoleWidth];
  std::uint8_t attrs[kConsoleHeight][kConsoleWidth];
  bool valid = false;  // false: draw every cell
  bool monochrome = false;
  int cursor = -1;  // curs_set state: -1 unknown, 0 hidden, 1 shown
  int cur_x = 0;    // where the shown cursor stands, 1-based; 0 unknown
  int cur_y = 0;
  unsigned long generation = 0;
  unsigned long bells = 0;
  long drawn_ms = 0;
};

struct renderer_state {
  std::optional<renderer_session> session;
  shown_screen shown{};
  bool colour = false;
  bool sixteen_colours = false;
  bool utf8 = false;
  std::array<short, 16 * 8> pairs{};  // 0: not allocated yet
  short next_pair = 1;
  long pending_since = -1;  // when an undrawn change was first seen; -1 none
  unsigned long frames = 0;
  bool mouse = false;  // the terminal reports mouse clicks (the band view is up)
};

constinit renderer_state r;

short colour_pair(short fg, short bg) {
  short& pair = r.pairs[static_cast<std::size_t>(fg * 8 + bg)];
  if (pair == 0 && r.next_pair < COLOR_PAIRS) {
    init_pair(r.next_pair, fg, bg);
    pair = r.next_pair++;
  }
  return pair;
}

void cell_style(std::uint8_t attribute, bool monochrome, attr_t* bits, short* pair) {
  const int fg = attribute & 0x0F;
  const int bg = (attribute >> 4) & 0x07;
  *bits = A_NORMAL;
  *pair = 0;
  if ((attribute & 0x80) != 0) *bits |= A_BLINK;
  if (r.colour && !monochrome) {
    auto curses_fg = kCursesColour[static_cast<std::size_t>(fg & 7)];
    if ((fg & 8) != 0) {
      if (r.sixteen_colours) {
        curses_fg = static_cast<short>(curses_fg + 8);
      } else {
        *bits |= A_BOLD;
      }
    }
    *pair = colour_pair(curses_fg, kCursesColour[static_cast<std::size_t>(bg)]);
    return;
  }
  // Black and white: bright as bold, dark on light as reverse video.
  if ((fg & 8) != 0) *bits |= A_BOLD;
  if (bg != 0 && (fg & 7) == 0) *bits |= A_REVERSE;
}

void draw_cell(int row, int col, std::uint8_t byte, std::uint8_t attribute, bool monochrome) {
  attr_t bits = A_NORMAL;
  short pair = 0;
  cell_style(attribute, monochrome, &bits, &pair);
  char32_t glyph = console_cp437_to_unicode(byte);
  if (!r.utf8 && glyph > 0x7E) glyph = '?';
  const wchar_t text[2] = {static_cast<wchar_t>(glyph), L'\0'};
  cchar_t cell;
  setcchar(&cell, text, bits, pair, nullptr);
  // Cells beyond a small terminal are simply not shown.
  mvwadd_wch(stdscr, row, col, &cell);
}

// The contact's rows lie right below the screen, the band view below them.
// A new claim repaints the view, so it is made only when it changes.
int band_view_lines() {
  static int claimed = 0;
  if (const int rows = operating_rows_claimed(LINES, COLS); rows != claimed) {
    claimed = rows;
    band_view_claim_rows(rows);
  }
  return LINES;
}

void follow_resize() {
  resized = 0;
  winsize size{};
  if (ioctl(r.session->out_fd(), TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    resize_term(size.ws_row, size.ws_col);
  }
  clearok(curscr, TRUE);
  r.shown.valid = false;
}

// Mouse reporting in the terminal's SGR form, on while the band view is up.
constexpr char kMouseOn[] = "\x1b[?1000h\x1b[?1006h";
constexpr char kMouseOff[] = "\x1b[?1006l\x1b[?1000l";

void write_all(int fd, const char* bytes, std::size_t n) {
  for (std::size_t done = 0; done < n;) {
    const ssize_t w = write(fd, bytes + done, n - done);
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
}

void set_mouse(bool on) {
  if (on == r.mouse) return;
  const char* bytes = on ? kMouseOn : kMouseOff;
  write_all(r.session->out_fd(), bytes, std::strlen(bytes));
  r.mouse = on;
}

void draw(long now_ms) {
  const console_state& s = console_state_now();
  if (s.monochrome != r.shown.monochrome) r.shown.valid = false;
  bool changed = !r.shown.valid;
  for (int row = 0; row < kConsoleHeight; ++row) {
    // Most frames change a cell or two: a row as it was is passed whole.
    if (r.shown.valid && std::memcmp(r.shown.chars[row], s.chars[row], kConsoleWidth) == 0 &&
        std::memcmp(r.shown.attrs[row], s.attrs[row], kConsoleWidth) == 0) {
      continue;
    }
    for (int col = 0; col < kConsoleWidth; ++col) {
      const std::uint8_t byte = s.chars[row][col];
      const std::uint8_t attribute = s.attrs[row][col];
      if (r.shown.valid && r.shown.chars[row][col] == byte &&
          r.shown.attrs[row][col] == attribute) {
        continue;
      }
      draw_cell(row, col, byte, attribute, s.monochrome);
      changed = true;
      r.shown.chars[row][col] = byte;
      r.shown.attrs[row][col] = attribute;
    }
  }
  const auto draw_outside = [](int row, int col, std::uint8_t byte, std::uint8_t attribute) {
    draw_cell(row, col, byte, attribute, console_state_now().monochrome);
  };
  changed |= band_view_paint(band_view_lines(), COLS, s.monochrome, !r.shown.valid, draw_outside);
  changed |= operating_rows_paint(LINES, COLS, s.monochrome, !r.shown.valid, draw_outside);
  r.shown.valid = true;
  r.shown.monochrome = s.monochrome;

  const int cursor = s.cursor_visible ? 1 : 0;
  if (cursor != r.shown.cursor) {
    curs_set(cursor);
    leaveok(stdscr, cursor == 0 ? TRUE : FALSE);
    r.shown.cursor = cursor;
    changed = true;
  }
  // Drawing a cell moves the curses cursor too: put it back after any change.
  if (cursor == 1 && (changed || s.cur_x != r.shown.cur_x || s.cur_y != r.shown.cur_y)) {
    if (s.cur_y <= LINES && s.cur_x <= COLS) wmove(stdscr, s.cur_y - 1, s.cur_x - 1);
    r.shown.cur_x = s.cur_x;
    r.shown.cur_y = s.cur_y;
    changed = true;
  }
  if (s.bells != r.shown.bells) {
    beep();
    r.shown.bells = s.bells;
  }
  r.shown.generation = s.generation;
  set_mouse(band_view_shown(band_view_lines(), COLS) || operating_rows_claimed(LINES, COLS) > 0);
  // Writes that left every cell as it was (a field painted with its own
  // text) cost the terminal nothing and start no frame interval.
  if (!changed) return;
  wnoutrefresh(stdscr);
  doupdate();
  r.shown.drawn_ms = now_ms;
  ++r.frames;
}

bool draw_pending() {
  const console_state& s = console_state_now();
  return resized != 0 || !r.shown.valid || s.generation != r.shown.generation ||
         s.bells != r.shown.bells || band_view_pending(band_view_lines(), COLS) ||
         operating_rows_pending(LINES, COLS);
}

// The bytes that restore the screen if a signal ends the process.
void register_signal_restore() {
  std::string bytes = kMouseOff;
  for (const char* name : {"sgr0", "cnorm", "rmcup"}) {
    const char* cap = tigetstr(name);
    if (cap != nullptr && cap != reinterpret_cast<char*>(-1)) bytes += cap;
  }
  terminal_guard_set_screen_restore(r.session->out_fd(), bytes.data(), bytes.size());
}

// Ends the session; with `keep_screen` the console's rows are printed on the
// terminal once the shell's screen is back.
void finish(bool keep_screen) {
  if (!r.session) return;
  terminal_guard_set_screen_restore(-1, nullptr, 0);
  set_mouse(false);
  r.session->end();
  terminal_key_mode_leave();
  if (keep_screen) {
    std::string text = console_screen_text();
    text += '\n';
    const int fd = r.session->out_fd();
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  r.session.reset();
  terminal_release_stdout();
}

// An exit in a text mode (a fatal error with the screen up) keeps the screen
// readable; one after the plain mode was selected again has nothing to keep.
void end_at_exit() {
  finish(console_in_text_mode());
}

}  // namespace

bool renderer_start() {
  if (r.session) return true;
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) return false;
  // The guard saves the shell's modes before ncurses changes any.
  terminal_guard_install();
  install_resize_handler();
  std::optional<renderer_session> opened = renderer_session::open();
  if (!opened) return false;
  r.session.emplace(std::move(*opened));

  r.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  typeahead(-1);  // keys are read elsewhere; never cut a frame short for them
  nonl();
  r.colour = has_colors() == TRUE && start_color() == OK;
  r.sixteen_colours = r.colour && COLORS >= 16;
  r.pairs.fill(0);
  r.next_pair = 1;
  r.mouse = false;
  r.shown = shown_screen{};
  r.pending_since = -1;
  r.frames = 0;
  r.shown.bells = console_state_now().bells;  // old bells are not rung again

  // Keys are read from stdin directly; ncurses' own key handling stays off.
  terminal_key_mode_enter();
  terminal_guard_set_exit_hook(end_at_exit);
  register_signal_restore();
  terminal_capture_stdout();
  draw(0);
  return true;
}

void renderer_stop() {
  finish(false);
}

void renderer_update(long now_ms) {
  if (!r.session || !draw_pending()) return;
  if (resized != 0) follow_resize();
  if (r.shown.valid && now_ms - r.shown.drawn_ms < kRendererFrameMs) {
    if (r.pending_since < 0) r.pending_since = now_ms;
    return;
  }
  draw(now_ms);
  r.pending_since = -1;
}

long renderer_wait_ms(long now_ms) {
  if (!r.session || !draw_pending()) return -1;
  if (!r.shown.valid || r.pending_since < 0) return 0;
  // A change waits one frame interval at most. Drawn no sooner than that, a
  // screen that changes every symbol is drawn when the next byte wakes the
  // program anyway, and costs no wakeup of its own.
  const long due = std::max(r.shown.drawn_ms, r.pending_since) + kRendererFrameMs;
  return std::max(due - now_ms, 0L);
}

std::string renderer_word_at(int row, int col) {
  if (!r.session || row < 0 || col < 0 || row >= LINES || col >= COLS) return {};
  // Inside the 80x25 screen only the receive window holds words.
  if (row < kConsoleHeight && col < kConsoleWidth && row >= kReceiveRows) return {};
  // Reading a cell moves the window's cursor: it goes back where it was.
  int cursor_y = 0;
  int cursor_x = 0;
  getyx(stdscr, cursor_y, cursor_x);
  const auto glyph = [](int y, int x) -> char32_t {
    cchar_t cell;
    wchar_t text[CCHARW_MAX + 1] = {};
    attr_t bits = 0;
    short pair = 0;
    if (mvwin_wch(stdscr, y, x, &cell) == ERR ||
        getcchar(&cell, text, &bits, &pair, nullptr) == ERR)
      return U' ';
    return static_cast<char32_t>(text[0]);
  };
  const auto in_word = [](char32_t ch) {
    return ch == U'/' || (ch < 0x80 && std::isalnum(static_cast<int>(ch)) != 0) ||
           (ch >= 0xC0 && ch <= 0x24F && ch != 0xD7 && ch != 0xF7);
  };
  // The word stays within its region: the screen's 80 columns or the view's.
  const int low = col < kConsoleWidth ? 0 : kConsoleWidth;
  const int high = col < kConsoleWidth && row < kConsoleHeight ? kConsoleWidth : COLS;
  if (!in_word(glyph(row, col))) {
    wmove(stdscr, cursor_y, cursor_x);
    return {};
  }
  int first = col;
  int last = col;
  while (first > low && in_word(glyph(row, first - 1))) --first;
  while (last + 1 < high && in_word(glyph(row, last + 1))) ++last;
  std::string word;
  for (int x = first; x <= last; ++x) {
    char utf8[4];
    word.append(utf8, console_utf8_encode(glyph(row, x), utf8));
  }
  wmove(stdscr, cursor_y, cursor_x);
  while (!word.empty() && word.back() == '/') word.pop_back();
  while (!word.empty() && word.front() == '/') word.erase(0, 1);
  return word;
}

unsigned long renderer_frames() {
  return r.frames;
}
