// Making a virtual line (see virtual_line.h): the terminal's end is a line
// backend for the UART model, the DSK's end a virtual_line_peer. Both ends
// may be used from different threads. Bytes cross in real time, one
// character time each at the rate the terminal set (115200 / divisor, 10 or
// 11 bits a byte), in both directions. The terminal's end wakes the idle wait
// through a descriptor when a byte the DSK wrote has crossed the line. A DSK
// that runs inline instead is stepped by the terminal's end whenever it is
// due (its due time is the line's), and the line then keeps the platform
// clock, so that the virtual clock of the tests drives both ends.
#pragma once

#include <memory>

#include "platform/uart/line_backend.h"
#include "platform/uart/virtual_line.h"

struct virtual_line_ends {
  std::shared_ptr<line_backend> terminal;
  std::shared_ptr<virtual_line_peer> dsk;
};

virtual_line_ends virtual_line_create();

// The starter the software DSK registered, or null.
soft_dsk_starter soft_dsk_registered_starter();
