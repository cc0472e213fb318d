// A serial device as a line backend, through termios: raw, no flow control,
// 8 data bits, no parity, 1 or 2 stop bits, at any rate the kernel accepts
// (115200 / 74 bit/s among them). DTR and RTS go through the modem-control
// ioctls; a device without them (a pseudo-terminal) is a line without DTR and
// RTS, not an error. The device is locked as serial_device does it, its RTS
// (the PTT line of a real board) released at once after the open, and its
// settings put back when it is closed, at exit and on a fatal signal, with
// RTS released first.
#pragma once

#include <memory>
#include <string>

#include "platform/uart/line_backend.h"

// Opens `path`; on failure returns null and sets *error to a message naming
// the device and the reason. `rts_inverted` (RTSINVERT=1) makes asserted RTS
// the released level.
std::shared_ptr<line_backend> serial_line_open(const std::string& path, bool rts_inverted,
                                               std::string* error);
