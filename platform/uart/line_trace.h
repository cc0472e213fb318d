// The trace of the DSK line (platform setting TRACE=FILE): one line per event,
// in the order they happen, with the time in seconds since the start:
//   12.000345 > 4A        a byte the terminal sends
//   12.006789 < 1B        a byte the terminal reads from the receive register
//   12.010000 DTR 1       a change of DTR (1 asserted, 0 not)
//   12.010000 RTS 0       a change of RTS
//   12.010000 BAUD 1556 STOP 1   a new line format (115200 / divisor)
//   12.010000 PTT 1       the terminal's PTT keyed (1) or released (0), as
//                         the station's PTT output beside the line follows it
// A read of the receive register is logged only when it takes a byte that had
// come in (data ready was set); reading the same byte again is not logged.
// The file is line-buffered, so nothing is lost when the program crashes. A
// line that cannot be written ends the trace with a notice to the operator
// and a message on standard error; the program runs on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

class line_trace {
 public:
  // Opens (empties) `path`, a regular file, a new one or a character device
  // such as /dev/null, never waiting on a FIFO; on failure *error holds a
  // message.
  static std::unique_ptr<line_trace> open(const std::string& path, std::string* error);

  ~line_trace();
  line_trace(const line_trace&) = delete;
  line_trace& operator=(const line_trace&) = delete;

  void sent(double time, std::uint8_t byte);
  void received(double time, std::uint8_t byte);
  void dtr(double time, bool level);
  void rts(double time, bool level);
  void ptt(double time, bool keyed);
  void format(double time, unsigned baud, int stop_bits);

 private:
  line_trace(std::FILE* fp, std::string path) : fp_(fp), path_(std::move(path)) {}
  void stamp(double time);
  void check();

  std::FILE* fp_;  // null once a write has failed
  std::string path_;
};
