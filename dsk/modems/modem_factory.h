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

// A modem that is lost (its capture device gone) may have a sound thread
// stuck in the device for good, and closing its streams would wait for that
// thread. It is kept here, unclosed, until the process ends.
void abandon_lost_modem(std::unique_ptr<modem> m);

}  // namespace dsk
