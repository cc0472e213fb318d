// The scenario harness: the forked child that runs the program, and the
// parent that collects what the child reports through a pipe.
#include "tests/support/scenario.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "platform/keyboard.h"
#include "platform/process/settings.h"
#include "platform/process/virtual_clock.h"
#include "platform/station/serial_device.h"
#include "platform/uart/port_map.h"
#include "tests/support/temp_dir.h"

namespace {

// --- The report the child writes and the parent reads ----------------------

class report_writer {
 public:
  // Copies the value's raw bytes. That is enough because the reader is the parent of the same
  // forked program, with the same sizes and layout. No type is recorded, so each put needs a get
  // of the same type at the same place.
  template <typename T>
  void put(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  // The length goes first, so the text may hold any byte, zero included.
  void put_string(const std::string& s) {
    put(static_cast<std::uint64_t>(s.size()));
    bytes_ += s;
  }
  template <typename T>
  void put_vector(const std::vector<T>& v) {
    put(static_cast<std::uint64_t>(v.size()));
    for (const auto& e : v) put(e);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Takes the values back in the order they were put. It keeps only a reference to the report, so
// the string must outlive the reader.
class report_reader {
 public:
  explicit report_reader(const std::string& bytes) : bytes_(bytes) {}
  template <typename T>
  T get() {
    T value{};
    need(sizeof value);
    std::memcpy(&value, bytes_.data() + pos_, sizeof value);
    pos_ += sizeof value;
    return value;
  }
  std::string get_string() {
    const auto n = get<std::uint64_t>();
    need(n);
    std::string s = bytes_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  template <typename T>
  std::vector<T> get_vector() {
    const auto n = get<std::uint64_t>();
    // The whole vector is checked before reserve, so a report cut inside it throws before memory
    // is set aside.
    need(n * sizeof(T));
    std::vector<T> v;
    v.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) v.push_back(get<T>());
    return v;
  }

 private:
  void need(std::size_t n) const {
    // pos_ moves only after a check has passed, so it never exceeds the size and the subtraction
    // cannot wrap.
    if (bytes_.size() - pos_ < n) throw std::runtime_error("scenario report cut short");
  }
  const std::string& bytes_;
  std::size_t pos_ = 0;
};

// The report begins with this number, and read_report throws if it finds another.
constexpr std::uint32_t kReportMagic = 0x544F4C56;

// --- The child --------------------------------------------------------------

struct child_state {
  int report_fd = -1;
  std::string output_path;
  std::shared_ptr<scripted_line> line;
  std::vector<scenario_key> keys;
  std::size_t next_key = 0;
  // Set once program() has returned. The exit handler runs in both cases and can tell a return
  // from a call of exit only by this.
  bool returned = false;
};

// The exit handler and the clock's hooks reach the child's state through this pointer, so it is
// set before they are registered.
child_state* g_child = nullptr;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write to the pipe may be interrupted or take only part of the report, so the loop goes on
    // from done until all is written or an error ends it.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Writes the report and ends the child, called from the exit handler or when the time limit is
// reached. The order and types of the puts must match read_report exactly; a field added here must
// be added there at the same place.
[[noreturn]] void child_finish(scenario_result::ending how, int exit_code) {
  child_state& c = *g_child;
  // Both buffers are flushed first, because the output is read back from its file a few lines
  // below.
  std::fflush(stdout);
  std::cout.flush();
  report_writer w;
  w.put(kReportMagic);
  w.put(how);
  w.put(exit_code);
  w.put(platform_now());
  w.put(c.next_key);
  w.put_string(read_file(c.output_path));
  w.put_vector(c.line->sent());
  w.put_vector(c.line->accesses());
  w.put_vector(c.line->controls());
  w.put_vector(c.line->formats());
  w.put(console_snapshot());
  w.put_string(console_screen_text());
  write_all(c.report_fd, w.bytes());
  // _exit runs no exit handlers. With exit, a child stopped by the time limit would enter
  // child_on_exit and write a second report.
  _exit(0);
}

void child_on_exit(int status, void*) {
  child_finish(
      g_child->returned ? scenario_result::ending::returned : scenario_result::ending::exited,
      status);
}

// Hands over at most one key per call. Keys go strictly in list order: one that is not yet due
// also holds back those after it, even if their own time has come.
void child_deliver_key() {
  child_state& c = *g_child;
  if (c.next_key >= c.keys.size() || c.keys[c.next_key].not_before > platform_now()) return;
  const int code = c.keys[c.next_key++].code;
  // An extended key becomes two codes, a 0 and then the low byte, so it takes two injections but
  // counts as one in next_key.
  if (code & kExtendedKey) {
    keyboard_inject(0);
    keyboard_inject(code & 0xFF);
  } else {
    keyboard_inject(code & 0xFF);
  }
}

// Runs the program in the forked child and never returns. If the redirection or chdir fails, it
// leaves with 127 and no report, which the parent records as crashed.
[[noreturn]] void run_child(const scenario& s, const std::string& dir, int report_fd,
                            const std::string& output_path) {
  // There is no O_CREAT because run_scenario has already made the file with mkstemp.
  const int out = ::open(output_path.c_str(), O_WRONLY | O_TRUNC);
  const int null_in = ::open("/dev/null", O_RDONLY);
  if (out < 0 || null_in < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(null_in, STDIN_FILENO) < 0 ||
      chdir(dir.c_str()) != 0)
    _exit(127);
  close(out);
  close(null_in);

  static child_state c;
  c.report_fd = report_fd;
  c.output_path = output_path;
  c.keys = s.keys;
  g_child = &c;

  // Everything the program may touch starts afresh, and exists before the
  // exit handler is registered so that it is still there when the handler
  // runs.
  platform_settings_reset();
  port_map_reset();
  console_use_terminal(false);
  console_reset();
  (void)console_snapshot();
  keyboard_use_script(true);
  keyboard_clear();
  virtual_clock_enable(true);
  c.line = std::make_shared<scripted_line>();
  c.line->set_behaviour(s.dsk);
  // Every port base leads to the same line, so whichever port the program opens, its traffic ends
  // up in one record.
  for (const int base : kPortBases) scripted_line_install(base, c.line);
  // The scenario's own setup comes after the defaults, so it can change the line before the
  // program sees it.
  if (s.setup) s.setup(*c.line);

  virtual_clock_set_idle_hook(child_deliver_key);
  virtual_clock_set_limit(s.time_limit,
                          [] { child_finish(scenario_result::ending::timed_out, -1); });
  on_exit(child_on_exit, nullptr);

  const int rc = s.program();
  // Must stand before std::exit, which calls child_on_exit. A program that calls exit itself never
  // gets here and is reported as exited.
  c.returned = true;
  std::exit(rc);
}

// --- The parent -------------------------------------------------------------

// A test program that links the harness never opens the machine's serial
// ports, whether through a scenario or in process, and writes no lock files
// in the machine's lock directory (tests that check them name their own).
const bool g_machine_lines_refused = [] {
  port_map_refuse_machine_lines(true);
  serial_device_set_lock_dir("");
  return true;
}();

// The mirror of child_finish: the same fields with the same types in the same order. Throws when
// the report is cut short or starts with the wrong number.
void read_report(scenario_result& r, const std::string& bytes) {
  report_reader in(bytes);
  if (in.get<std::uint32_t>() != kReportMagic) throw std::runtime_error("bad scenario report");
  r.how = in.get<scenario_result::ending>();
  r.exit_code = in.get<int>();
  r.end_time = in.get<double>();
  r.keys_delivered = in.get<std::size_t>();
  r.output = in.get_string();
  r.sent = in.get_vector<sent_byte>();
  r.accesses = in.get_vector<register_access>();
  r.controls = in.get_vector<control_change>();
  r.formats = in.get_vector<format_change>();
  r.screen = in.get<console_snapshot_t>();
  r.screen_text = in.get_string();
}

// Reads the child's report until it closes the pipe or the real time runs out.
std::string collect(int fd, double limit_seconds, bool* real_time_out) {
  std::string bytes;
  const double deadline = platform_real_now() + limit_seconds;
  char buf[65536];
  for (;;) {
    // The time left is worked out anew each round, so interruptions and partial reads do not
    // extend the limit.
    const double left = deadline - platform_real_now();
    if (left <= 0) {
      *real_time_out = true;
      return bytes;
    }
    pollfd p{fd, POLLIN, 0};
    // The added millisecond rounds up: with 0.0004 s left the product is cut to 0, and poll would
    // return at once and spin until the deadline.
    const int ready = poll(&p, 1, static_cast<int>(left * 1000) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means that the last write end is closed, which is the normal end of a report.
    if (n <= 0) return bytes;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

// All keys get the same earliest time and are told apart only by their order. Reading the text as
// unsigned char keeps codes above 127 positive, so a sign cannot set the other bits of the code.
std::vector<scenario_key> scenario_text_keys(const std::string& text, double not_before) {
  std::vector<scenario_key> keys;
  for (const unsigned char ch : text) keys.push_back({ch, not_before});
  return keys;
}

std::vector<std::uint8_t> scenario_result::sent_bytes() const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(sent.size());
  for (const auto& s : sent) bytes.push_back(s.value);
  return bytes;
}

scenario_result run_scenario(const scenario& s) {
  namespace fs = std::filesystem;
  scenario_result r;
  const tolaven_test::temp_dir folder("tolaven-scenario");
  const std::string dir = folder.path().string();
  for (const auto& [name, content] : s.files) folder.write(name, content);
  // Standard output goes to a file outside the working directory, so that a
  // program that prints a lot never blocks on a full pipe.
  char out_template[] = "/tmp/tolaven-scenario-out-XXXXXX";
  // The file is made here only to claim a unique name; the child opens it again by path.
  const int out_fd = mkstemp(out_template);
  if (out_fd < 0) throw std::runtime_error("mkstemp failed");
  close(out_fd);
  const std::string output_path = out_template;

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Nothing the test has buffered may be written a second time by the child.
  std::fflush(nullptr);
  std::cout.flush();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(pipe_fds[0]);
    run_child(s, dir, pipe_fds[1], output_path);
  }
  // The parent must give up its own write end, or the pipe would never report its end and collect
  // would wait out the whole limit.
  close(pipe_fds[1]);
  const std::string report = collect(pipe_fds[0], s.real_time_limit, &r.real_time_out);
  close(pipe_fds[0]);
  // A child that is still running must be killed before waitpid, which would otherwise wait for it
  // without limit.
  if (r.real_time_out) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  // The timeout is tested first because part of a report may have arrived by then, and parsing
  // that would throw.
  if (r.real_time_out) {
    r.how = scenario_result::ending::timed_out;
  } else if (!report.empty()) {
    read_report(r, report);
  } else {
    // No report at all means that the child ended without passing through child_finish, by a
    // signal or by _exit. Only a signal sets r.signal, and the output is taken from the file.
    r.how = scenario_result::ending::crashed;
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.output = read_file(output_path);
  }
  if (r.real_time_out) r.output = read_file(output_path);

  // The child has been reaped by now, so its files are complete. Files in subfolders are not
  // collected.
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file())
      r.files[entry.path().filename().string()] = read_file(entry.path().string());
  fs::remove(output_path);
  return r;
}

// --- Ready-made DSK behaviours -----------------------------------------------

namespace {

// Plays the board's side of a load, one byte per call. Commands 2 and 3 bring a header of address
// and count and then the words, and lead back to command; command 5 brings the entry address and a
// final byte, after which after_run gets the bytes.
class loader_peer {
 public:
  explicit loader_peer(scripted_line::behaviour after_run) : after_run_(std::move(after_run)) {}

  void operator()(scripted_line& line, std::uint8_t byte) {
    if (phase_ == phase::running) {
      // Looked at only when a byte arrives. After a DTR change that byte is already the first of a
      // new load, so it falls through to the command phase.
      if (!dtr_pulsed_since_start(line)) {
        if (after_run_) after_run_(line, byte);
        return;
      }
      phase_ = phase::command;
    }
    switch (phase_) {
      case phase::command:
        // The handshake byte is answered with 0x1B instead of an echo and leaves the phase as it
        // is.
        if (byte == 0x80) {
          line.queue_receive(0x1B);
          return;
        }
        line.queue_receive(byte);
        if (byte == 2 || byte == 3) {
          phase_ = phase::header;
          header_.clear();
        } else if (byte == 5) {
          phase_ = phase::entry;
          left_ = 2;
        }
        return;
      case phase::header:
        line.queue_receive(byte);
        header_.push_back(byte);
        if (header_.size() == 4) {
          // The count field holds the number of words less one, and each word is two bytes: a
          // field of 0 gives 2 bytes, 0x0102 gives 259 words or 518 bytes. The largest, 0xFFFF,
          // gives 131072.
          left_ = 2 * (((header_[2] << 8) | header_[3]) + 1);
          phase_ = phase::words;
        }
        return;
      case phase::words:
        line.queue_receive(byte);
        if (--left_ == 0) phase_ = phase::command;
        return;
      case phase::entry:
        line.queue_receive(byte);
        if (--left_ == 0) phase_ = phase::final_byte;
        return;
      // The last byte is neither echoed nor checked. The number of control changes so far is
      // noted, so that only later ones count as a reset.
      case phase::final_byte:
        phase_ = phase::running;
        controls_at_start_ = line.controls().size();
        return;
      case phase::running:
        return;
    }
  }

 private:
  enum class phase { command, header, words, entry, final_byte, running };

  // The terminal pulses DTR to reset the board before a new load.
  bool dtr_pulsed_since_start(const scripted_line& line) const {
    const auto& controls = line.controls();
    if (controls.size() <= controls_at_start_) return false;
    // The level at the start is that of the last change before it, or low if there was none. Any
    // later entry that differs counts, even if DTR has since gone back: high at the start, then
    // low and high again, gives true.
    const bool level = controls_at_start_ > 0 ? controls[controls_at_start_ - 1].dtr : false;
    for (std::size_t i = controls_at_start_; i < controls.size(); ++i)
      if (controls[i].dtr != level) return true;
    return false;
  }

  scripted_line::behaviour after_run_;
  phase phase_ = phase::command;
  std::vector<std::uint8_t> header_;
  long left_ = 0;
  std::size_t controls_at_start_ = 0;
};

}  // namespace

scripted_line::behaviour scenario_loader_peer(scripted_line::behaviour after_run) {
  // The peer is shared so that copies of the returned function work on one load state. Each call
  // of scenario_loader_peer makes a new peer that waits for a command.
  auto peer = std::make_shared<loader_peer>(std::move(after_run));
  return [peer](scripted_line& line, std::uint8_t byte) { (*peer)(line, byte); };
}
