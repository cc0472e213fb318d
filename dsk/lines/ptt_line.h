// The PTT output of the software DSK: a serial device whose RTS line follows
// the terminal's RTS, so a radio keyed by that line transmits when the
// terminal keys PTT. Opened once; RTS is released on opening and on closing.
#pragma once

#include <string>

namespace dsk {

class ptt_line {
 public:
  // Opens `path`; throws std::runtime_error with a clear message on failure.
  explicit ptt_line(const std::string& path);
  ~ptt_line();
  ptt_line(ptt_line&& other) noexcept;
  ptt_line& operator=(ptt_line&& other) noexcept;
  ptt_line(const ptt_line&) = delete;
  ptt_line& operator=(const ptt_line&) = delete;

  // Sets RTS. A device without modem-control lines (a pseudo-terminal) takes
  // this as a no-op. Returns false, with fault() telling why, when the
  // device refused.
  bool set(bool asserted);
  // False on a device without modem-control lines.
  bool has_modem_lines() const { return has_modem_lines_; }
  const std::string& fault() const { return fault_; }

 private:
  void close() noexcept;

  int fd_ = -1;
  bool has_modem_lines_ = true;
  std::string path_;
  std::string fault_;
};

}  // namespace dsk
