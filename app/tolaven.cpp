// The terminal program: the software DSK is made available to the platform,
// then the terminal runs.
#include "core/main.h"
#include "dsk/soft_dsk.h"
#include "platform/uart/virtual_line.h"

int main() {
  platform_register_soft_dsk(&dsk::start_soft_dsk);
  return tolaven::tolaven_main();
}
