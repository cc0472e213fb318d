// Turns the bytes a terminal sends for its keys into the key codes of a PC
// keyboard: characters as their code page 437 codes, extended keys as 0 and
// their scan code. Escape sequences of xterm-like terminals and of the Linux
// console are looked up in one table; a lone ESC becomes 27 once nothing has
// followed it for a short while.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// PC scan codes of the extended keys the decoder knows.
constexpr int kScanF1 = 0x3B;  // F1..F10 are 0x3B..0x44
constexpr int kScanF11 = 0x85;
constexpr int kScanF12 = 0x86;
constexpr int kScanHome = 0x47;
constexpr int kScanUp = 0x48;
constexpr int kScanPageUp = 0x49;
constexpr int kScanLeft = 0x4B;
constexpr int kScanRight = 0x4D;
constexpr int kScanEnd = 0x4F;
constexpr int kScanDown = 0x50;
constexpr int kScanPageDown = 0x51;
constexpr int kScanInsert = 0x52;
constexpr int kScanDelete = 0x53;
constexpr int kScanShiftTab = 0x0F;
constexpr int kScanCtrlAt = 0x03;

// A mouse button pressed or released at a terminal cell (0-based), from the
// terminal's SGR report (ESC [ < b ; x ; y M or m) or its older X10 form
// (ESC [ M and three bytes). Never a key: it reaches the band view only.
struct mouse_event {
  int button = 0;  // 0 left, 1 middle, 2 right, 64/65 wheel; modifier bits dropped
  int row = 0;
  int col = 0;
  bool press = true;
};

// The key codes one step of the decoder produced, in order, and the mouse
// events among them.
struct key_codes {
  static constexpr int kMouseCapacity = 2;
  std::array<mouse_event, kMouseCapacity> mouse{};
  int mouse_count = 0;
  void push_mouse(const mouse_event& m) {
    if (mouse_count < kMouseCapacity) mouse[mouse_count++] = m;
  }

  static constexpr int kCapacity = 8;
  std::array<int, kCapacity> code{};
  int count = 0;
  // Never writes past the end; a count above kCapacity shows the overflow.
  void push(int c) {
    if (count < kCapacity) code[count] = c;
    ++count;
  }
  void push_extended(int scan) {
    push(0);
    push(scan);
  }
};

class key_decoder {
 public:
  // How long an ESC, or an unfinished sequence, waits for its next byte.
  // Long enough for a key or mouse report that a slow link (ssh with a lost
  // packet) delivers in two pieces: a report cut after its ESC would
  // otherwise read as ESC, which ends the program. A person's ESC is only
  // ever the quit key, so waiting this long for it costs nothing else.
  static constexpr long kEscapeTimeoutMs = 500;

  // Decodes one byte that arrived at `now_ms` (any monotonic millisecond
  // clock); the codes it completes are appended to `out`.
  void feed(std::uint8_t byte, long now_ms, key_codes& out);

  // Resolves what has waited kEscapeTimeoutMs without a next byte: a lone ESC
  // becomes 27, ESC and '[' or 'O' become those two keys, anything longer
  // that is still unfinished is dropped.
  void expire(long now_ms, key_codes& out);

  // Milliseconds until expire has something to resolve; -1 when nothing
  // waits, 0 when it is due.
  long wait_ms(long now_ms) const;

  bool idle() const { return state_ == state::ground; }

 private:
  enum class state { ground, escape, csi, ss3, linux_function, utf8, discard, x10_mouse };
  static constexpr int kMaxSequence = 32;

  void feed_ground(std::uint8_t byte, key_codes& out);
  void finish_sequence(key_codes& out);
  void start(state s, std::uint8_t byte);
  bool finish_mouse(std::string_view read, key_codes& out);

  state state_ = state::ground;
  // The bytes after ESC of the sequence being read.
  std::array<char, kMaxSequence> sequence_{};
  int length_ = 0;
  long last_byte_ms_ = 0;
  char32_t utf8_value_ = 0;
  int utf8_left_ = 0;
};
