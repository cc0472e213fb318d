// Reading a file as DOS text mode does: carriage returns are dropped wherever
// they stand, and a byte 0x1A ends the file. Open the file in binary mode and
// read it through these instead of getc and fgets.
#pragma once

#include <cstdio>

// The next byte of the text, or EOF at the end (also after a 0x1A byte).
int text_getc(std::FILE* fp);

// fgets on the text: reads at most n-1 bytes, stopping after a line feed, and
// terminates the buffer. Returns nullptr, leaving the buffer as it
// was, when nothing was read.
char* text_fgets(char* buf, int n, std::FILE* fp);
