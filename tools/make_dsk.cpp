// make_dsk: writes the DSK file of the software DSK's program (the parameter
// block of dsk/dsk_program.h), to the file named or to standard output.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "dsk/board/dsk_program.h"

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && std::strcmp(argv[1], "--help") == 0)) {
    std::fprintf(argc > 2 ? stderr : stdout,
                 "Usage: make_dsk [FILE]  (default: standard output)\n");
    return argc > 2 ? 2 : 0;
  }
  const std::string text = dsk::program_file_text();
  std::FILE* out = argc == 2 ? std::fopen(argv[1], "wb") : stdout;
  if (!out) {
    std::fprintf(stderr, "make_dsk: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  const bool closed = out == stdout ? std::fflush(out) == 0 : std::fclose(out) == 0;
  if (!written || !closed) {
    std::fprintf(stderr, "make_dsk: writing failed: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
