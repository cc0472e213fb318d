// Serving a terminal: reads the board's port, feeds the board, and runs its
// symbol periods in real time, paced by the modem when it keeps real time
// itself and by the board's own symbol clock otherwise.
#pragma once

#include <atomic>

#include "dsk/board/board.h"
#include "dsk/board/modem.h"
#include "dsk/board/port.h"

namespace dsk {

// Runs a board on `port` with `m` until `stop` is set; notices it within
// about 100 ms. Exceptions of the port (a line that failed) end it, and a
// modem that is lost (its capture device gone) ends it with
// std::runtime_error telling why.
void board_loop_run(board_port& port, modem& m, const std::atomic<bool>& stop,
                    double load_bits_per_second = board::kDefaultLoadBitsPerSecond);

}  // namespace dsk
