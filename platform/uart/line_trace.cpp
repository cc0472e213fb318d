// Writing the DSK line trace.
#include "platform/uart/line_trace.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/process/notice.h"
#include "platform/process/output_file.h"

// Turns line events into time-stamped text lines. Each event method returns at once when fp_ is
// null; otherwise it writes the stamp, then the event's text and newline, then calls check(). A
// failed write makes check() close the file and clear fp_, which ends the trace for good.
std::unique_ptr<line_trace> line_trace::open(const std::string& path, std::string* error) {
  std::string reason;
  const int fd = output_file_open(path, &reason);
  std::FILE* fp = fd < 0 ? nullptr : ::fdopen(fd, "w");
  if (!fp) {
    if (fd >= 0) {
      // Read before close(), which may overwrite errno. When no descriptor was opened, the reason
      // from output_file_open stands.
      reason = std::strerror(errno);
      ::close(fd);
    }
    *error = "Can't open trace file " + path + ": " + reason;
    return nullptr;
  }
  // Must precede any output on the stream. Each newline then flushes, so check() sees a failed
  // write right after the event that caused it.
  std::setvbuf(fp, nullptr, _IOLBF, 0);
  return std::unique_ptr<line_trace>(new line_trace(fp, path));
}

line_trace::~line_trace() {
  if (fp_ != nullptr) std::fclose(fp_);
}

// A line that did not reach the file (a full disk, /dev/full) ends the trace:
// the operator hears of it at once, and the terminal goes on without it.
void line_trace::check() {
  if (std::ferror(fp_) == 0) return;
  // Saved before fclose(), which may change it.
  const int error = errno;
  std::fclose(fp_);
  // Keeps the destructor from closing the stream a second time.
  fp_ = nullptr;
  platform_notice("TRACE WRITE FAILED");
  std::fprintf(stderr, "tolaven: trace file %s: %s; the trace stops here\r\n", path_.c_str(),
               std::strerror(error));
}

void line_trace::stamp(double time) {
  if (time < 0.0) time = 0.0;
  // Rounding to whole microseconds before splitting lets the carry reach the seconds: 1.9999996
  // becomes 2000000 and prints as 2.000000.
  const auto micros = static_cast<long long>(std::llround(time * 1e6));
  std::fprintf(fp_, "%lld.%06lld ", micros / 1000000, micros % 1000000);
}

void line_trace::sent(double time, std::uint8_t byte) {
  if (fp_ == nullptr) return;
  stamp(time);
  std::fprintf(fp_, "> %02X\n", byte);
  check();
}

void line_trace::received(double time, std::uint8_t byte) {
  if (fp_ == nullptr) return;
  stamp(time);
  std::fprintf(fp_, "< %02X\n", byte);
  check();
}

void line_trace::dtr(double time, bool level) {
  if (fp_ == nullptr) return;
  stamp(time);
  std::fprintf(fp_, "DTR %d\n", level ? 1 : 0);
  check();
}

void line_trace::rts(double time, bool level) {
  if (fp_ == nullptr) return;
  stamp(time);
  std::fprintf(fp_, "RTS %d\n", level ? 1 : 0);
  check();
}

void line_trace::ptt(double time, bool keyed) {
  if (fp_ == nullptr) return;
  stamp(time);
  std::fprintf(fp_, "PTT %d\n", keyed ? 1 : 0);
  check();
}

void line_trace::format(double time, unsigned baud, int stop_bits) {
  if (fp_ == nullptr) return;
  stamp(time);
  std::fprintf(fp_, "BAUD %u STOP %d\n", baud, stop_bits);
  check();
}
