// DOS text-mode reading on top of binary stdio streams.
#include "platform/process/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::FILE* open_regular_file(const char* name) {
  const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  // Reads of a regular file never wait anyway; the stream gets a plain one.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* fp = ::fdopen(fd, "rb");
  if (fp == nullptr) ::close(fd);
  return fp;
}
