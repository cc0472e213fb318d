// The one waiting tuning request. Clicks are read on the main loop's thread,
// by the keyboard's service, so no lock is needed.
#include "band_view/band_view_tuning.h"

namespace {

bool waiting = false;
double waiting_hz = 0.0;

}  // namespace

void band_view_request_tuning(double hz) {
  waiting = true;
  waiting_hz = hz;
}

bool band_view_take_tuning(double* hz) {
  if (!waiting) return false;
  waiting = false;
  *hz = waiting_hz;
  return true;
}
