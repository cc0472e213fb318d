// Choosing the modem behind the software DSK's board from the platform
// settings of the working directory: the simulated band, a sound card, a
// recording, or the symbol-level channel (see the README for the settings).
#pragma once

#include <memory>

#include "dsk/board/modem.h"

namespace dsk {

// Makes the modem that the platform settings ask for. Inside the terminal
// the platform keys the radio itself, so the modem opens no PTTLINE= of its
// own (`own_ptt_line` false).
std::unique_ptr<modem> make_modem(bool own_ptt_line = true);

}  // namespace dsk
