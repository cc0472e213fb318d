// Appending with O_APPEND, so that a line someone added meanwhile stays
// before our record; a failed write is cut back with ftruncate.
#include "operating/adif_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "operating/adif_reader.h"
#include "operating/adif_record.h"
#include "operating/unique_fd.h"

namespace {

// Adds a record to a log file and tells from the log how often a call was worked. An append looks
// at the file's size and last byte to decide what must precede the record, then writes it all from
// one buffer and flushes it. The failing steps return a message built from errno. A lookup reads
// the whole log afresh through adif_read, so it sees edits made between calls.
std::string failure(const std::string& path, const char* what, int error) {
  return path + ": " + what + ": " + std::strerror(error);
}

// A short write leaves the rest for the next round, and EINTR is retried. A return of zero sets no
// errno, so ENOSPC is put there for the caller's message.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string adif_log_append(const std::string& path, std::string_view record, std::time_t now) {
  const unique_fd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (fd.get() < 0) return failure(path, "cannot open the log", errno);
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return failure(path, "cannot read the log", errno);
  // Only a regular file has a length to go by; a pipe, say, gets the header each time and is not
  // cut back.
  const bool regular = S_ISREG(st.st_mode);
  std::string bytes;
  if (!regular || st.st_size == 0) {
    bytes = adif_header(now);
  } else {
    // A file edited by hand may end without a line end: start on a new line.
    char last = '\n';
    if (pread(fd.get(), &last, 1, st.st_size - 1) == 1 && last != '\n') bytes.push_back('\n');
  }
  bytes += record;
  if (write_all(fd.get(), bytes) && fsync(fd.get()) == 0) return {};
  // Saved first, because ftruncate and fsync may overwrite errno.
  const int error = errno;
  if (regular && ftruncate(fd.get(), st.st_size) == 0) fsync(fd.get());
  return failure(path, "cannot write the log", error);
}

void adif_log_lookup(std::string_view call, int* count, std::string* last) {
  *count = 0;
  last->clear();
  std::ifstream in(kAdifLogFile, std::ios::binary);
  if (!in) return;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  adif_read(text, [&](const adif_fields& f) {
    const auto c = f.find("CALL");
    if (c == f.end() || c->second.size() != call.size()) return;
    for (std::size_t i = 0; i < call.size(); ++i) {
      if (std::toupper(static_cast<unsigned char>(c->second[i])) !=
          std::toupper(static_cast<unsigned char>(call[i])))
        return;
    }
    ++*count;
    const auto d = f.find("QSO_DATE");
    const auto t = f.find("TIME_ON");
    // TIME_ON 183045 is cut to 1830. With the date in front and fixed widths, comparing the
    // strings compares the times, whatever the order of the records.
    std::string when =
        (d != f.end() ? d->second : "") + " " + (t != f.end() ? t->second.substr(0, 4) : "");
    if (when > *last) *last = when;
  });
}
