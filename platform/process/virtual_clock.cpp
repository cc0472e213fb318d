// The platform clock: real monotonic time, or virtual time that only moves
// when the platform moves it.
#include "platform/process/virtual_clock.h"

#include <time.h>

#include <utility>

namespace {

double monotonic_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Taken during static initialisation, so "since the start" means since the
// process started rather than since the clock was first read.
const double g_origin = monotonic_seconds();

bool g_virtual = false;
double g_virtual_now = 0.0;
std::function<void()> g_idle_hook;
double g_limit = 0.0;
std::function<void()> g_on_limit;

void check_limit() {
  if (g_on_limit && g_virtual_now >= g_limit) {
    // Taken out first so a hook that returns cannot be called again.
    auto on_limit = std::exchange(g_on_limit, nullptr);
    on_limit();
  }
}

}  // namespace

double platform_real_now() {
  return monotonic_seconds() - g_origin;
}

double platform_now() {
  return g_virtual ? g_virtual_now : platform_real_now();
}

void virtual_clock_enable(bool on) {
  g_virtual = on;
  g_virtual_now = 0.0;
}

bool virtual_clock_enabled() {
  return g_virtual;
}

void virtual_clock_advance(double seconds) {
  if (!g_virtual || !(seconds > 0.0)) return;
  g_virtual_now += seconds;
  check_limit();
}

void virtual_clock_advance_to(double time) {
  if (!g_virtual || !(time > g_virtual_now)) return;
  g_virtual_now = time;
  check_limit();
}

void virtual_clock_set_idle_hook(std::function<void()> hook) {
  g_idle_hook = std::move(hook);
}

void virtual_clock_run_idle_hook() {
  if (g_idle_hook) g_idle_hook();
}

void virtual_clock_set_limit(double time, std::function<void()> on_limit) {
  g_limit = time;
  g_on_limit = std::move(on_limit);
  if (g_virtual) check_limit();
}
