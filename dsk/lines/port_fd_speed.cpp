// The arbitrary-rate speed setting through termios2.
#include "dsk/lines/port_fd_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cmath>

namespace dsk {

// Changes only the speed and stop-bit fields of the device's current settings, so its other modes
// stay as they were.
int port_fd_set_speed(int fd, double bits_per_second, int stop_bits) {
  struct termios2 modes {};
  if (ioctl(fd, TCGETS2, &modes) != 0) return errno;
  // Rounded to whole bits per second: 115200/74 = 1556.76 becomes 1557.
  const auto rate = static_cast<speed_t>(std::lround(bits_per_second));
  modes.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  // BOTHER takes the rate from c_ospeed, its shifted copy from c_ispeed.
  modes.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  modes.c_ospeed = rate;
  modes.c_ispeed = rate;
  if (stop_bits == 2) {
    modes.c_cflag |= CSTOPB;
  } else {
    modes.c_cflag &= ~CSTOPB;
  }
  if (ioctl(fd, TCSETS2, &modes) != 0) return errno;
  return 0;
}

}  // namespace dsk
