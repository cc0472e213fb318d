// What the real terminal costs while it runs, as `top` shows it: the program
// `tolaven` is started in a pseudo-terminal of its own (its screen drawn
// there) in a temporary copy of demo/, and its processor time is read from
// /proc over the run (utime + stime of the process and of its main thread,
// and the wakeups of the main thread and of the whole process).
//
//   - on the simulated band, as shipped, in an 80x25 terminal (target: under
//     0.5% of one core), and in 100x30 with the band view below the screen;
//   - beside it, the floor under that figure on this machine: one thread
//     that only wakes once a symbol, as the terminal with its DSK inline
//     does, and two threads that wake as a terminal and a DSK on a thread
//     of its own did, one every symbol (the DSK's pacing) arming a timer a
//     character time later, the other on that timer (the terminal taking
//     the phase byte);
//   - without audio (DSKAIR=symbols);
//   - with this benchmark as the board on a second pseudo-terminal
//     (DSKLINE=/dev/pts/N), quiet but for an empty report at a random moment
//     every 50-150 ms: how soon the terminal answers it with "B" (the byte
//     read, processed and answered; target for the read: within 1 ms), and
//     how soon an Up key is answered with "F";
//   - the same board flooding the line with status bytes, one every character
//     time: bytes without a report (which the terminal ignores) for the whole
//     run, and buffer reports, each of which the terminal answers with a "B"
//     command twice as long as the report, so the receive ring fills until
//     the terminal ends with its overrun message.
//
// Usage: bench_live_cost [--program PATH] [--demo DIR] [--seconds N]
// (defaults: the tolaven built beside this benchmark, ./demo, 60 seconds on
// the band and a third of that for each other case).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dsk/board/loop.h"
#include "dsk/lines/port_fd.h"
#include "dsk/modems/modem_factory.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// The run-time line: 115200 / 74 bit/s, 10 bits a byte.
constexpr double kCharSeconds = 10.0 / (115200.0 / 74.0);
constexpr double kSymbolSeconds = 256.0 / 8000.0;
constexpr std::uint8_t kEmptyReport = 0x03;
constexpr std::uint8_t kNoReport = 0x01;
constexpr std::uint8_t kCmdBufferNotify = 0x42;
constexpr std::uint8_t kCmdFrequency = 0x46;

double seconds_since(clock_type::time_point t) {
  return std::chrono::duration<double>(clock_type::now() - t).count();
}

// Processor time of a process and its main thread, in clock ticks, and the
// voluntary context switches (the wakeups) of the main thread and of all
// the process's threads.
struct cpu_sample {
  long process = 0;
  long main_thread = 0;
  long wakeups = 0;
  long process_wakeups = 0;
};

long voluntary_switches(const std::string& status_path) {
  std::ifstream status(status_path);
  for (std::string line; std::getline(status, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atol(line.c_str() + 24);
  return 0;
}

long stat_ticks(const std::string& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14) utime = std::atol(field.c_str());
    if (n == 15) stime = std::atol(field.c_str());
  }
  return utime + stime;
}

cpu_sample sample(pid_t pid) {
  cpu_sample s;
  const std::string dir = "/proc/" + std::to_string(pid);
  s.process = stat_ticks(dir + "/stat");
  s.main_thread = stat_ticks(dir + "/task/" + std::to_string(pid) + "/stat");
  s.wakeups = voluntary_switches(dir + "/task/" + std::to_string(pid) + "/status");
  std::error_code ignored;
  for (const auto& task : fs::directory_iterator(dir + "/task", ignored))
    s.process_wakeups += voluntary_switches((task.path() / "status").string());
  return s;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// The terminal in a pseudo-terminal of its own, `cols` x `rows`, in `dir`.
// 100x30 shows the band view below the screen.
class terminal_run {
 public:
  terminal_run(const std::string& program, const fs::path& dir, unsigned short cols = 100,
               unsigned short rows = 30) {
    winsize size{};
    size.ws_row = rows;
    size.ws_col = cols;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      setenv("TERM", "xterm-256color", 1);
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) {
      std::perror("forkpty");
      std::exit(1);
    }
  }
  ~terminal_run() {
    if (pid_ > 0) finish();
    if (master_ >= 0) close(master_);
  }
  terminal_run(const terminal_run&) = delete;
  terminal_run& operator=(const terminal_run&) = delete;

  pid_t pid() const { return pid_; }
  bool running() {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }
  // The exit code once it has ended, -1 while it runs or after a signal.
  int exit_code() const { return pid_ < 0 && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
  const std::string& screen_output() const { return output_; }

  // Reads what the terminal draws for `seconds` (it must not block on a full
  // pseudo-terminal), or until it ends.
  void pump(double seconds) {
    const auto start = clock_type::now();
    for (double left = seconds; left > 0; left = seconds - seconds_since(start)) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::min(left, 0.1) * 1000) + 1) > 0) {
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0 && output_.size() < (1u << 20)) output_.append(buf, static_cast<std::size_t>(n));
      }
      if (!running()) return;
    }
  }
  void type(const std::string& keys) {
    [[maybe_unused]] auto n = write(master_, keys.data(), keys.size());
  }
  // ESC, then SIGTERM if it does not end.
  void finish() {
    type("\x1b");
    pump(3.0);
    if (running()) {
      kill(pid_, SIGTERM);
      pump(2.0);
    }
    if (running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int status_ = 0;
  std::string output_;
};

// A copy of demo/ with extra setting lines, removed at the end.
class demo_copy {
 public:
  demo_copy(const fs::path& demo, const std::string& extra_settings) {
    char name[] = "/tmp/tolaven-live-XXXXXX";
    if (mkdtemp(name) == nullptr) std::exit(1);
    dir_ = name;
    for (const auto& entry : fs::directory_iterator(demo))
      if (entry.is_regular_file()) fs::copy_file(entry.path(), dir_ / entry.path().filename());
    std::ofstream(dir_ / "TOLAVEN.INI", std::ios::app) << extra_settings;
  }
  ~demo_copy() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  demo_copy(const demo_copy&) = delete;
  demo_copy& operator=(const demo_copy&) = delete;
  const fs::path& path() const { return dir_; }

 private:
  fs::path dir_;
};

struct cost {
  double process_percent = 0;
  double main_percent = 0;
  double wakeups_per_second = 0;
  double process_wakeups_per_second = 0;
};

cost measure(terminal_run& t, double seconds) {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  const cpu_sample a = sample(t.pid());
  const auto start = clock_type::now();
  t.pump(seconds);
  const cpu_sample b = sample(t.pid());
  const double took = seconds_since(start);
  cost c;
  c.process_percent = static_cast<double>(b.process - a.process) / tick / took * 100;
  c.main_percent = static_cast<double>(b.main_thread - a.main_thread) / tick / took * 100;
  c.wakeups_per_second = static_cast<double>(b.wakeups - a.wakeups) / took;
  c.process_wakeups_per_second = static_cast<double>(b.process_wakeups - a.process_wakeups) / took;
  return c;
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

timespec after(timespec t, double seconds) {
  const auto ns = t.tv_nsec + static_cast<long>(seconds * 1e9);
  t.tv_sec += static_cast<time_t>(ns / 1000000000L);
  t.tv_nsec = ns % 1000000000L;
  return t;
}

// Processor time, in % of one core, of the wake-ups alone: one thread that
// sleeps in ppoll until each symbol's byte is due, as the terminal's idle
// wait does with its DSK inline.
double one_thread_floor_percent(double seconds) {
  const double start = thread_cpu_seconds();
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  timespec next = after(now, kSymbolSeconds + kCharSeconds);
  const auto end = clock_type::now() + std::chrono::duration<double>(seconds);
  while (clock_type::now() < end) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double left = static_cast<double>(next.tv_sec - now.tv_sec) +
                        static_cast<double>(next.tv_nsec - now.tv_nsec) * 1e-9;
    const timespec wait = after(timespec{}, std::max(left, 0.0));
    ppoll(nullptr, 0, &wait, nullptr);
    next = after(next, kSymbolSeconds);
  }
  return (thread_cpu_seconds() - start) / seconds * 100;
}

// The same for two threads: one paced by the symbol clock that arms a timer
// for a character time later, and one that sleeps on that timer and reads
// it.
double wake_floor_percent(double seconds) {
  const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (timer < 0) return -1;
  std::atomic<bool> stop{false};
  double symbol_cpu = 0;
  double byte_cpu = 0;
  std::thread byte_side([&] {
    const double start = thread_cpu_seconds();
    while (!stop) {
      pollfd p{timer, POLLIN, 0};
      if (poll(&p, 1, 200) > 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto n = read(timer, &count, sizeof count);
      }
    }
    byte_cpu = thread_cpu_seconds() - start;
  });
  std::thread symbol_side([&] {
    const double start = thread_cpu_seconds();
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!stop) {
      next = after(next, kSymbolSeconds);
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
      }
      itimerspec due{};
      due.it_value = after(next, kCharSeconds);
      timerfd_settime(timer, TFD_TIMER_ABSTIME, &due, nullptr);
    }
    symbol_cpu = thread_cpu_seconds() - start;
  });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  symbol_side.join();
  byte_side.join();
  close(timer);
  return (symbol_cpu + byte_cpu) / seconds * 100;
}

void print_cost(const char* name, const cost& c, const char* target) {
  std::printf(
      "%-34s %6.2f%% of one core (main thread %.2f%%, %.0f wakeups/s; process %.0f wakeups/s)%s\n",
      name, c.process_percent, c.main_percent, c.wakeups_per_second, c.process_wakeups_per_second,
      target);
}

// The board on a pseudo-terminal, played by the software DSK's board, with
// this benchmark between it and the line: it sees every byte the terminal
// sends, can silence the board's own bytes, and can put its own on the line.
class bench_board : public dsk::board_port {
 public:
  explicit bench_board(dsk::port_fd port) : port_(std::move(port)) {}

  const std::string& path() const { return port_.path(); }

  int read_byte(int timeout_ms) override {
    const int got = port_.read_byte(timeout_ms);
    if (got >= 0) {
      const auto now = clock_type::now();
      std::lock_guard lock(mutex_);
      last_ = (last_ << 8 | static_cast<unsigned>(got)) & 0xFFFFFFFFu;
      // The end of the start-up: "E" and its argument, then "B" 0x00.
      if ((last_ & 0xFF00FFFFu) == 0x45004200u) started_ = true;
      if (got == kCmdBufferNotify && !notify_seen_) notify_seen_ = now;
      if (got == kCmdFrequency && !frequency_seen_) frequency_seen_ = now;
    }
    return got;
  }
  void write_byte(std::uint8_t byte) override {
    if (quiet_) return;
    std::lock_guard lock(write_mutex_);
    port_.write_byte(byte);
  }
  bool has_modem_lines() const override { return port_.has_modem_lines(); }
  bool host_dtr() const override { return port_.host_dtr(); }
  bool host_rts() const override { return port_.host_rts(); }
  void set_speed(double bits_per_second, int stop_bits) override {
    port_.set_speed(bits_per_second, stop_bits);
  }

  // Puts a byte of ours on the line.
  void put(std::uint8_t byte) {
    std::lock_guard lock(write_mutex_);
    port_.write_byte(byte);
  }
  void set_quiet(bool on) { quiet_ = on; }
  bool started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  // Forgets the "B" and "F" seen so far; the next ones are timed.
  void rearm() {
    std::lock_guard lock(mutex_);
    notify_seen_.reset();
    frequency_seen_.reset();
  }
  std::optional<clock_type::time_point> notify_seen() {
    std::lock_guard lock(mutex_);
    return notify_seen_;
  }
  std::optional<clock_type::time_point> frequency_seen() {
    std::lock_guard lock(mutex_);
    return frequency_seen_;
  }

 private:
  dsk::port_fd port_;
  std::mutex mutex_;
  std::mutex write_mutex_;
  std::atomic<bool> quiet_{false};
  unsigned last_ = 0;
  bool started_ = false;
  std::optional<clock_type::time_point> notify_seen_;
  std::optional<clock_type::time_point> frequency_seen_;
};

// The board's thread, stopped at the end of the scope.
class board_thread {
 public:
  explicit board_thread(bench_board& port) : modem_(dsk::make_modem()) {
    thread_ = std::thread([this, &port] { dsk::board_loop_run(port, *modem_, stop_); });
  }
  ~board_thread() {
    stop_ = true;
    thread_.join();
  }
  board_thread(const board_thread&) = delete;
  board_thread& operator=(const board_thread&) = delete;

 private:
  std::unique_ptr<dsk::modem> modem_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Waits for the terminal to answer: "B" (or "F" for a key) seen after `sent`,
// pumping the terminal's screen meanwhile; the delay in ms, or -1.
double answer_ms(terminal_run& t, bench_board& b, clock_type::time_point sent, bool key) {
  for (int n = 0; n < 100; ++n) {
    const auto seen = key ? b.frequency_seen() : b.notify_seen();
    if (seen) return std::chrono::duration<double, std::milli>(*seen - sent).count();
    t.pump(0.002);
  }
  return -1;
}

void run_board_cases(const std::string& program, const fs::path& demo, double seconds) {
  demo_copy dir(demo, "DSKAIR=symbols\n");
  const fs::path old_dir = fs::current_path();
  fs::current_path(dir.path());  // the board's modem reads TOLAVEN.INI here
  bench_board board(dsk::port_fd::open_pty());
  board_thread serving(board);
  fs::current_path(old_dir);
  {
    std::string ini;
    std::ifstream in(dir.path() / "TOLAVEN.INI");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("DSKLINE=", 0) != 0) ini += line + "\n";
    std::ofstream(dir.path() / "TOLAVEN.INI") << ini << "DSKLINE=" << board.path() << "\n";
  }

  terminal_run t(program, dir.path());
  for (int n = 0; n < 300 && !board.started() && t.running(); ++n) t.pump(0.1);
  if (!board.started()) {
    std::printf("board: the terminal did not start on %s\n", board.path().c_str());
    return;
  }
  t.pump(1.0);
  board.set_quiet(true);
  t.pump(0.5);

  // Quiet line: an empty report now and then, an Up key now and then.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> gap(0.05, 0.15);
  std::vector<double> report_ms;
  std::vector<double> key_ms;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  const cpu_sample before = sample(t.pid());
  const auto start = clock_type::now();
  for (int n = 0; seconds_since(start) < seconds && t.running(); ++n) {
    t.pump(gap(random));
    board.rearm();
    const auto sent = clock_type::now();
    if (n % 5 == 4) {
      t.type("\x1b[A");
      if (const double ms = answer_ms(t, board, sent, true); ms >= 0) key_ms.push_back(ms);
    } else {
      board.put(kEmptyReport);
      if (const double ms = answer_ms(t, board, sent, false); ms >= 0) report_ms.push_back(ms);
    }
  }
  const cpu_sample after = sample(t.pid());
  const double took = seconds_since(start);
  std::printf("%-34s %6.2f%% of one core (main thread %.2f%%, %.0f wakeups/s)\n",
              "serial line, a report every 0.1 s",
              static_cast<double>(after.process - before.process) / tick / took * 100,
              static_cast<double>(after.main_thread - before.main_thread) / tick / took * 100,
              static_cast<double>(after.wakeups - before.wakeups) / took);
  std::printf(
      "report read and answered with \"B\": median %.3f ms, 99th percentile %.3f ms"
      " (%zu reports; target: read within 1 ms)\n",
      percentile(report_ms, 0.5), percentile(report_ms, 0.99), report_ms.size());
  std::printf("Up key answered with \"F\":          median %.3f ms, 99th percentile %.3f ms\n",
              percentile(key_ms, 0.5), percentile(key_ms, 0.99));

  // Flood: a status byte every character time, no report in it.
  std::atomic<bool> flooding{true};
  std::atomic<std::uint8_t> flood_byte{kNoReport};
  std::atomic<long> flood_sent{0};
  std::thread flood([&] {
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (flooding) {
      board.put(flood_byte);
      ++flood_sent;
      next.tv_nsec += static_cast<long>(kCharSeconds * 1e9);
      if (next.tv_nsec >= 1000000000L) {
        next.tv_nsec -= 1000000000L;
        ++next.tv_sec;
      }
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
      }
    }
  });
  t.pump(1.0);
  const cost ignored = measure(t, seconds);
  board.rearm();
  const auto key_sent = clock_type::now();
  t.type("\x1b[A");
  const double flood_key_ms = answer_ms(t, board, key_sent, true);
  print_cost("flood of status bytes, no report", ignored, "");
  std::printf("Up key answered with \"F\" in the flood: %.3f ms\n", flood_key_ms);

  // Flood of reports: the terminal keeps answering until its ring overruns.
  flood_byte = kEmptyReport;
  const cpu_sample r0 = sample(t.pid());
  const auto reports_start = clock_type::now();
  const long sent_before = flood_sent;
  cpu_sample r1 = r0;
  while (t.running() && seconds_since(reports_start) < seconds) {
    r1 = sample(t.pid());
    t.pump(0.05);
  }
  const double took_reports = seconds_since(reports_start);
  flooding = false;
  flood.join();
  const bool overrun = t.screen_output().find("Internal buffer overrun!!!") != std::string::npos;
  std::printf("%-34s %6.2f%% of one core (main thread %.2f%%) for %.1f s, %ld reports; %s\n",
              "flood of buffer reports",
              static_cast<double>(r1.process - r0.process) / tick / took_reports * 100,
              static_cast<double>(r1.main_thread - r0.main_thread) / tick / took_reports * 100,
              took_reports, flood_sent - sent_before,
              t.running() ? "still running"
                          : (overrun ? "ended: \"Internal buffer overrun!!!\", exit code " +
                                           std::to_string(t.exit_code())
                                     : "ended, exit code " + std::to_string(t.exit_code()))
                                .c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string program;
  fs::path demo = "demo";
  double seconds = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--program") program = argv[i + 1];
    if (arg == "--demo") demo = argv[i + 1];
    if (arg == "--seconds") seconds = std::atof(argv[i + 1]);
  }
  if (program.empty())
    program = (fs::read_symlink("/proc/self/exe").parent_path() / "../../app/tolaven").string();
  program = fs::absolute(program).lexically_normal().string();
  demo = fs::absolute(demo);
  if (!fs::exists(program) || !fs::exists(demo / "TOLAVEN.INI")) {
    std::fprintf(stderr, "bench_live_cost: no %s or no %s\n", program.c_str(),
                 (demo / "TOLAVEN.INI").c_str());
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  {
    demo_copy dir(demo, "");
    terminal_run t(program, dir.path(), 80, 25);
    t.pump(5.0);  // load and settle
    print_cost("tolaven on the simulated band, 80x25", measure(t, seconds), " (target < 0.5%)");
  }
  std::printf("%-34s %6.2f%% of one core (one thread waking 31.25 times a second)\n",
              "the same wake-ups doing nothing", one_thread_floor_percent(seconds / 3));
  std::printf("%-34s %6.2f%% of one core (two threads waking 31.25 times a second each)\n", "",
              wake_floor_percent(seconds / 3));
  {
    demo_copy dir(demo, "");
    terminal_run t(program, dir.path());
    t.pump(5.0);
    print_cost("the same, 100x30 with the band view", measure(t, seconds / 3), "");
  }
  {
    demo_copy dir(demo, "DSKAIR=symbols\n");
    terminal_run t(program, dir.path());
    t.pump(5.0);
    print_cost("tolaven, no audio (DSKAIR=symbols)", measure(t, seconds / 3), "");
  }
  run_board_cases(program, demo, seconds / 3);
  return 0;
}
