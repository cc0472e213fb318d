// The terminal's control flow: start-up in its fixed order, then the polling
// main loop until ESC.
#pragma once

#include <cstdint>

namespace tolaven {

extern std::int16_t quit;     // set by ESC; the loop ends at the start of the next pass
extern const char version[];  // the version line, printed before anything else

// Runs the terminal; returns the exit code (0 after ESC). Fatal errors end
// the process with exit code 1 from where they occur.
int tolaven_main();

}  // namespace tolaven
