// Setting any line speed on a terminal device through the kernel's
// arbitrary-rate interface (115200/74 bit/s has no standard rate code). Kept
// apart because its kernel header clashes with <termios.h>.
#pragma once

namespace dsk {

// Sets the speed in both directions and one or two stop bits. Returns 0, or
// the errno of the failed call.
int port_fd_set_speed(int fd, double bits_per_second, int stop_bits);

}  // namespace dsk
