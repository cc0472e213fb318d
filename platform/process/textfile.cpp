// DOS text-mode reading on top of binary stdio streams.
#include "platform/process/textfile.h"

namespace {
constexpr int kEndOfFileMark = 0x1A;
}

int text_getc(std::FILE* fp) {
  for (;;) {
    int c = std::getc(fp);
    if (c == '\r') continue;
    if (c == kEndOfFileMark) {
      // Leave the mark in the stream so that every later read ends here too.
      std::ungetc(c, fp);
      return EOF;
    }
    return c;
  }
}

char* text_fgets(char* buf, int n, std::FILE* fp) {
  if (n <= 0) return nullptr;
  int len = 0;
  while (len < n - 1) {
    int c = text_getc(fp);
    if (c == EOF) break;
    buf[len++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  // As fgets: at the end of the file with nothing read, the buffer keeps
  // what it held.
  if (len == 0) return nullptr;
  buf[len] = '\0';
  return buf;
}
