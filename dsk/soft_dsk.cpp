// The in-process boards and their orderly end at exit: an atexit handler
// stops and joins every board thread before the statics of the process are
// destroyed, so exit() never meets a joinable std::thread.
#include "dsk/soft_dsk.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dsk/band_view/band_view_tap.h"
#include "dsk/board/loop.h"
#include "dsk/lines/port_virtual.h"
#include "dsk/modems/modem_factory.h"

namespace dsk {

namespace {

struct soft_board {
  std::atomic<bool> stop{false};
  std::thread thread;
};

struct soft_boards {
  std::mutex lock;
  std::vector<std::unique_ptr<soft_board>> boards;
};

// Never destroyed: the atexit handler may run after other statics are gone.
soft_boards& boards() {
  static auto* all = new soft_boards;
  return *all;
}

void stop_all() {
  soft_boards& all = boards();
  std::vector<std::unique_ptr<soft_board>> stopping;
  {
    std::lock_guard<std::mutex> hold(all.lock);
    stopping.swap(all.boards);
  }
  for (auto& b : stopping) b->stop.store(true);
  for (auto& b : stopping) {
    if (b->thread.joinable()) b->thread.join();
  }
}

void serve(std::shared_ptr<virtual_line_peer> peer, std::unique_ptr<modem> m,
           const std::atomic<bool>* stop) {
  try {
    port_virtual port(peer);
    board_loop_run(port, *m, *stop);
  } catch (const std::exception& e) {
    // A lost modem has released its PTT output already; any other is
    // closed first, which releases it, before the terminal hears that its
    // DSK is gone.
    if (!m->lost().empty())
      abandon_lost_modem(std::move(m));
    else
      m.reset();
    peer->lost(std::string("software DSK stopped: ") + e.what());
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
  auto b = std::make_unique<soft_board>();
  b->thread = std::thread(serve, std::move(peer), std::move(m), &b->stop);
  std::lock_guard<std::mutex> hold(boards().lock);
  boards().boards.push_back(std::move(b));
}

}  // namespace dsk
