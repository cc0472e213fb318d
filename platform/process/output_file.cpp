// Non-blocking open, then a look at what was opened before it is emptied.
#include "platform/process/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Why a file of this type is not taken; nullptr when it is.
const char* refusal(mode_t mode) {
  if (S_ISREG(mode) || S_ISCHR(mode)) return nullptr;
  if (S_ISFIFO(mode)) return "a FIFO, not a file";
  if (S_ISDIR(mode)) return "a folder, not a file";
  if (S_ISSOCK(mode)) return "a socket, not a file";
  return "a block device, not a file";
}

}  // namespace

int output_file_open(const std::string& path, std::string* reason) {
  // A FIFO is refused before the open, which would wait for a reader or
  // (non-blocking, with none) fail with a misleading "no such device".
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (const char* why = refusal(st.st_mode)) {
      *reason = why;
      return -1;
    }
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return -1;
  }
  // What was opened may not be what was looked at.
  if (::fstat(fd, &st) != 0 || refusal(st.st_mode) != nullptr) {
    *reason = refusal(st.st_mode) != nullptr ? refusal(st.st_mode) : std::strerror(errno);
    ::close(fd);
    return -1;
  }
  if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
    *reason = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}
