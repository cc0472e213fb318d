// The in-process boards and their orderly end at exit. A board whose modem
// keeps no real time of its own runs inline, stepped by the terminal's
// thread when it is due; one paced by a sound card has a thread of its own.
// An atexit handler stops and joins every board thread, and closes every
// inline board's modem, before the statics of the process are destroyed, so
// exit() never meets a joinable std::thread and every PTT output is let go.
#include "dsk/soft_dsk.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dsk/band_view/band_view_tap.h"
#include "dsk/board/loop.h"
#include "dsk/board/stepper.h"
#include "dsk/board/symbol_clock.h"
#include "dsk/lines/port_virtual.h"
#include "dsk/modems/modem_factory.h"
#include "platform/uart/line_backend.h"

namespace dsk {

namespace {

// Closes `m` before the terminal hears that its DSK is gone: a lost modem
// has released its PTT output already; any other releases it as it closes.
void end_lost(std::unique_ptr<modem> m, virtual_line_peer& peer, const std::string& why) {
  if (!m->lost().empty())
    abandon_lost_modem(std::move(m));
  else
    m.reset();
  peer.lost("software DSK stopped: " + why);
}

// A board stepped by the terminal's thread. Times on the virtual line are
// seconds on its clock; the board's are the same instants as time points.
class inline_board {
 public:
  inline_board(std::shared_ptr<virtual_line_peer> peer, std::unique_ptr<modem> m)
      : peer_(peer), modem_(std::move(m)), port_(std::move(peer)) {}

  void start() { stepper_.emplace(port_, *modem_); }
  std::unique_ptr<modem> take_modem() { return std::move(modem_); }
  virtual_line_peer::inline_due step(double now);

 private:
  using clock = board::clock;
  static clock::time_point at(double seconds) {
    return clock::time_point(
        std::chrono::round<clock::duration>(std::chrono::duration<double>(seconds)));
  }
  static double seconds(clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
  }

  std::shared_ptr<virtual_line_peer> peer_;
  std::unique_ptr<modem> modem_;
  port_virtual port_;
  std::optional<board_stepper> stepper_;
};

// The board meets what comes in the order a board on a thread of its own
// met it: a byte or a line change when it had crossed, symbol k's period at
// the symbol's instant. The step is due when the next of them is, but a
// symbol's period only when its phase byte would have crossed the line from
// that board, a character time after the instant; its bytes count as sent
// at the instant. (The modem keeps no time of its own: run a little later, a
// period gives the same.) The terminal takes every byte at the same instant
// as from that board, but while the board is quiet (the program running,
// its transmitter at rest, RTS released, its tick with nothing to do): then
// the step may come as late as the next symbol's due time, so that the
// process wakes once every second symbol; the line runs it as of its due
// time and hands its bytes over one a turn of the host's.
virtual_line_peer::inline_due inline_board::step(double now_seconds) {
  constexpr double kNotDue = std::numeric_limits<double>::infinity();
  if (!modem_ || !stepper_) return kNotDue;
  board_stepper& s = *stepper_;
  try {
    const clock::time_point now = at(now_seconds);
    const double lag_seconds = line_char_seconds(peer_->bits_per_second(), peer_->stop_bits());
    for (;;) {
      std::optional<clock::time_point> symbol = s.next_symbol();
      if (symbol && *symbol > now) symbol.reset();
      // By now itself, not its nearest nanosecond: a byte that has just
      // crossed is taken.
      const double by = symbol ? seconds(*symbol) : now_seconds;
      if (const int got = port_.read_byte_by(by); got != board_port::kTimeout) {
        s.take(got, symbol ? *symbol : now);
        continue;
      }
      if (!symbol) break;
      // After a stall of the terminal's thread the symbol clock starts
      // afresh, as it does for a board that could not keep up.
      const bool stalled = now - *symbol > symbol_clock::kMaxLag;
      const int n = s.periods_due(stalled ? now : *symbol);
      port_.send_as_of(stalled ? now_seconds - lag_seconds : seconds(*symbol));
      for (int k = n; k > 0 && s.running(); --k) s.symbol_period();
      port_.send_now();
    }
    s.take(board_port::kTimeout, now);
    s.check_lost();

    double due = kNotDue;
    double latest = kNotDue;
    if (auto symbol = s.next_symbol()) {
      const auto lag =
          std::chrono::round<clock::duration>(std::chrono::duration<double>(lag_seconds));
      due = seconds(*symbol + lag);
      latest = s.quiet() ? seconds(*symbol + symbol_clock::kPeriod + lag) : due;
    }
    if (auto wake = s.wake_time()) {
      due = std::min(due, seconds(*wake));
      latest = due;
    }
    return {due, latest};
  } catch (const std::exception& e) {
    port_.send_now();
    stepper_.reset();
    end_lost(std::move(modem_), *peer_, e.what());
    return kNotDue;
  }
}

struct soft_board {
  std::atomic<bool> stop{false};
  std::thread thread;
};

struct soft_boards {
  std::mutex lock;
  std::vector<std::unique_ptr<soft_board>> boards;
  std::vector<std::shared_ptr<inline_board>> inline_boards;
};

// Never destroyed: the atexit handler may run after other statics are gone.
soft_boards& boards() {
  static auto* all = new soft_boards;
  return *all;
}

void stop_all() {
  soft_boards& all = boards();
  std::vector<std::unique_ptr<soft_board>> stopping;
  std::vector<std::shared_ptr<inline_board>> closing;
  {
    std::lock_guard<std::mutex> hold(all.lock);
    stopping.swap(all.boards);
    closing.swap(all.inline_boards);
  }
  for (auto& b : stopping) b->stop.store(true);
  for (auto& b : stopping) {
    if (b->thread.joinable()) b->thread.join();
  }
  // The line's step holds only a weak reference: it does nothing from here.
  closing.clear();
}

void serve(std::shared_ptr<virtual_line_peer> peer, std::unique_ptr<modem> m,
           const std::atomic<bool>* stop) {
  try {
    port_virtual port(peer);
    board_loop_run(port, *m, *stop);
  } catch (const std::exception& e) {
    end_lost(std::move(m), *peer, e.what());
  }
}

}  // namespace

void start_soft_dsk(std::shared_ptr<virtual_line_peer> peer) {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(stop_all); });

  std::unique_ptr<modem> m;
  try {
    m = make_modem(false);
    if (!m) throw std::runtime_error("no modem");
  } catch (const std::exception& e) {
    peer->lost(std::string("software DSK: ") + e.what());
    return;
  }
  // The band view is a guest: a bad setting of it leaves the DSK running.
  try {
    band_view_attach(*m);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "band view: %s\n", e.what());
  }
  if (!m->paced()) {
    auto b = std::make_shared<inline_board>(peer, std::move(m));
    std::weak_ptr<inline_board> weak = b;
    const bool accepted =
        peer->run_on_terminal_thread([weak](double now) -> virtual_line_peer::inline_due {
          const auto board = weak.lock();
          return board ? board->step(now) : std::numeric_limits<double>::infinity();
        });
    if (accepted) {
      b->start();
      std::lock_guard<std::mutex> hold(boards().lock);
      boards().inline_boards.push_back(std::move(b));
      return;
    }
    m = b->take_modem();
  }
  auto b = std::make_unique<soft_board>();
  b->thread = std::thread(serve, std::move(peer), std::move(m), &b->stop);
  std::lock_guard<std::mutex> hold(boards().lock);
  boards().boards.push_back(std::move(b));
}

}  // namespace dsk
