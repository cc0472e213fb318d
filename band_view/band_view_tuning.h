// A tuning request from the band view (a mouse click), waiting for the main
// loop, which carries it out between two passes through the terminal's own
// setfreq, as the Up and Down keys do. A newer request replaces an older one
// not yet taken.
#pragma once

struct band_view_tuning {
  double hz = 0.0;
  // The click was on a station that is sending: the receive window opens
  // as F9 would open it, and the carrier detector takes over again from
  // there, so its text shows from the click on.
  bool open_receive = false;
};

void band_view_request_tuning(const band_view_tuning& request);
// Takes the waiting request: true and the request in `out`, else false.
bool band_view_take_tuning(band_view_tuning* out);
