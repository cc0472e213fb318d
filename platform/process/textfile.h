// Reading a file as DOS text mode does: carriage returns are dropped wherever
// they stand, and a byte 0x1A ends the file. Open the file in binary mode and
// read it through these instead of getc and fgets. Files the program reads by
// name are opened through open_regular_file.
#pragma once

#include <cstdio>

// Opens `name` for reading in binary mode if it is a regular file (or a link
// to one). Anything else, a directory, FIFO, terminal or other device, is a
// file that cannot be opened (nullptr), and the open never waits: a FIFO
// without a writer or a terminal cannot hold the program up.
std::FILE* open_regular_file(const char* name);

// The next byte of the text, or EOF at the end (also after a 0x1A byte).
int text_getc(std::FILE* fp);

// fgets on the text: reads at most n-1 bytes, stopping after a line feed, and
// terminates the buffer. Returns nullptr, leaving the buffer as it
// was, when nothing was read.
char* text_fgets(char* buf, int n, std::FILE* fp);
