// Sending a file (F6): the file-name prompt and the file being sent, which
// the main loop feeds one byte a pass to the transmit path.
#pragma once

#include <cstdint>
#include <cstdio>

namespace tolaven {

extern std::int16_t file_send;  // a file is being sent; snd_fp is open
extern std::FILE* snd_fp;       // the file being sent, binary

void do_file_send();
void show_file_send();

}  // namespace tolaven
