// Capturing received text into CAPTURE.TXT (F7).
#pragma once

#include <cstdint>
#include <cstdio>

namespace tolaven {

extern std::int16_t capture;  // capture on; cap_fp is open
extern std::FILE* cap_fp;     // CAPTURE.TXT, opened for reading and appending

void toggle_capture();
void show_capture();

// Appends one received character to the capture file. The capture is the
// operator's log: the byte reaches the disk before this returns, and a write
// that fails ends the capture and blanks its field.
void capture_write(char c);

}  // namespace tolaven
