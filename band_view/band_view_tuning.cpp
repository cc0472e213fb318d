// The one waiting tuning request. Clicks are read on the main loop's thread,
// by the keyboard's service, so no lock is needed.
#include "band_view/band_view_tuning.h"

namespace {

bool waiting = false;
band_view_tuning waiting_request;

}  // namespace

void band_view_request_tuning(const band_view_tuning& request) {
  waiting = true;
  waiting_request = request;
}

bool band_view_take_tuning(band_view_tuning* out) {
  if (!waiting) return false;
  waiting = false;
  *out = waiting_request;
  return true;
}
