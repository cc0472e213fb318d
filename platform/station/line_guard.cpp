// A fixed table of entries, written with this thread's signals blocked and
// published through atomic flags, read by the handler.
#include "platform/station/line_guard.h"

#include <atomic>
#include <csignal>

#include "platform/process/signal_mask.h"
#include "platform/process/terminal_guard.h"

namespace {

constexpr int kSlots = 16;

struct entry {
  void (*fn)(void*);
  void* context;
  line_guard_phase phase;
};

entry table[kSlots];
// Lock-free atomics: another thread's handler may read them.
std::atomic<bool> used[kSlots];
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

int line_guard_add(line_guard_phase phase, void (*fn)(void*), void* context) {
  static const bool hooked = [] {
    terminal_guard_set_release_hook(line_guard_run);
    return true;
  }();
  (void)hooked;
  const auto block = scoped_signal_mask::all();
  for (int i = 0; i < kSlots; ++i) {
    if (used[i].load()) continue;
    table[i] = {fn, context, phase};
    used[i].store(true);
    return i;
  }
  return -1;
}

void line_guard_remove(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  const auto block = scoped_signal_mask::all();
  used[slot].store(false);
}

void line_guard_run() noexcept {
  for (const auto phase : {line_guard_phase::release_ptt, line_guard_phase::restore_line}) {
    for (int i = 0; i < kSlots; ++i)
      if (used[i].load() && table[i].phase == phase) table[i].fn(table[i].context);
  }
}
