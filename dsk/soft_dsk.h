// The software DSK inside the terminal's process, on the DSK's end of the
// virtual line.
#pragma once

#include <memory>

#include "platform/uart/virtual_line.h"

namespace dsk {

// Starts a board on `peer` with the modem that make_modem() gives. A modem
// that keeps no real time of its own (the simulated band, a recording, the
// symbol channel) runs inline on the terminal's thread where the line can
// step it (see virtual_line_peer::run_on_terminal_thread); a paced one (a
// sound card) runs on a thread of its own. Every board started so is stopped
// (joined, its modem closed) when the process exits. If the modem cannot be made, or the board
// stops for good (its capture device gone), the line is marked lost with the reason: the terminal
// then ends with that message and exit code 1.
void start_soft_dsk(std::shared_ptr<virtual_line_peer> peer);

}  // namespace dsk
