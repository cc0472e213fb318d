// The terminal program: the software DSK, the RTS polarity and the rig's dial
// frequency (for the band view and the log) are made available to the
// platform, the band view's settings are checked, the control socket opens,
// then the terminal runs.
#include <cstdio>
#include <stdexcept>

#include "band_view/band_view_feed.h"
#include "band_view/band_view_settings.h"
#include "core/config.h"
#include "core/main.h"
#include "dsk/soft_dsk.h"
#include "operating/operating.h"
#include "platform/control/control_server.h"
#include "platform/station/station_ptt.h"
#include "platform/uart/virtual_line.h"

int main() {
  // A bad band view setting ends the program before its screen starts, as
  // every other bad setting does, whatever the DSK line.
  try {
    band_view_settings_read();
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  platform_register_soft_dsk(&dsk::start_soft_dsk);
  station_set_rts_inversion_source(&tolaven::rtsinvert);
  band_view_feed_set_dial_source(&station_dial_hz);
  operating_set_dial_source(&station_dial_hz);
  // The terminal runs without its control socket rather than not at all.
  if (const std::string off = control_server_start(); !off.empty())
    std::fprintf(stderr, "tolaven: control socket: %s\n", off.c_str());
  return tolaven::tolaven_main();
}
