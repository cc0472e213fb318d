// Choosing the modem behind the software DSK's board from the platform
// settings of the working directory: the simulated band, a sound card, a
// recording, or the symbol-level channel (see the README for the settings).
#pragma once

#include <memory>

#include "dsk/board/modem.h"

namespace dsk {

// Makes the modem that the platform settings ask for.
std::unique_ptr<modem> make_modem();

}  // namespace dsk
