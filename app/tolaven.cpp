// The terminal program: the software DSK and the RTS polarity are made
// available to the platform, then the terminal runs.
#include "core/config.h"
#include "core/main.h"
#include "dsk/soft_dsk.h"
#include "platform/station/station_ptt.h"
#include "platform/uart/virtual_line.h"

int main() {
  platform_register_soft_dsk(&dsk::start_soft_dsk);
  station_set_rts_inversion_source(&tolaven::rtsinvert);
  return tolaven::tolaven_main();
}
