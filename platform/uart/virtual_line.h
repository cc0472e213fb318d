// The virtual serial line between the terminal and the software DSK running in
// the same process. The terminal's side is a line backend behind the UART
// model; the DSK's side is a virtual_line_peer. Bytes are paced at the line
// rate in both directions, and the DSK sees the terminal's DTR and RTS.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class virtual_line_peer {
 public:
  virtual ~virtual_line_peer() = default;

  // Returned by read_byte when nothing arrived in time.
  static constexpr int kTimeout = -1;
  // Returned by read_byte when DTR, RTS or the line format changed.
  static constexpr int kLineChanged = -2;

  // The next byte the terminal sent, once it has crossed the line; waits at
  // most `timeout_ms` (0: do not wait).
  virtual int read_byte(int timeout_ms) = 0;
  // The same, waiting at most `seconds`; this one waits whole milliseconds,
  // rounded up, where an end that can wait to the instant does so.
  virtual int read_byte_within(double seconds) {
    return read_byte(static_cast<int>(std::ceil(std::clamp(seconds, 0.0, 1e6) * 1e3)));
  }
  // The next byte or line change that had come by `time`, a moment already
  // past on the line's clock, without waiting: an inline DSK takes what
  // came before a symbol's instant before it runs that symbol's period, as
  // a DSK on a thread of its own did. An end that keeps no clock of its
  // own gives what has come by now.
  virtual int read_byte_by(double /*time*/) { return read_byte(0); }
  // Queues a byte to the terminal; it arrives one character time after the
  // previous one at the current line rate.
  virtual void write_byte(std::uint8_t byte) = 0;
  // The same for a byte the DSK sent at `sent`, a moment already past on the
  // line's clock: it arrives a character time after that, or after the
  // previous one. An end that keeps no clock of its own sends it now.
  virtual void write_byte_sent_at(std::uint8_t byte, double /*sent*/) { write_byte(byte); }

  // When a DSK stepped on the terminal's thread is next due: at `at`
  // (infinity: only when something comes for it). While nothing of the
  // terminal's is on its way to it and it has nothing of its own to send,
  // it may let a wait sleep on to `latest`, its next symbol's due time, and
  // is then run as of `at`: what it sends counts from the instants it would
  // have sent it at (see run_on_terminal_thread).
  struct inline_due {
    inline_due(double due) : at(due), latest(due) {}  // NOLINT: a plain due time
    inline_due(double due, double latest_due) : at(due), latest(latest_due) {}
    double at;
    double latest;
  };

  // Runs the DSK on the terminal's own thread instead of one of its own:
  // the terminal calls `step` with the time (seconds on the line's clock)
  // whenever the DSK is due, and `step` returns when it is next due. Called
  // late, as of an earlier time, it may return a due time already come: the
  // terminal takes what it sent, one byte a turn of its own, and then runs
  // it again. The line's clock is then the platform clock, virtual or real;
  // reads by the DSK never wait.
  // Returns false where the line cannot do that, and the DSK keeps a thread.
  // An empty function ends it (never from within the step itself).
  using inline_step = std::function<inline_due(double now)>;
  virtual bool run_on_terminal_thread(inline_step /*step*/) { return false; }

  // The terminal's modem-control outputs, as line levels (true = asserted).
  virtual bool dtr() const = 0;
  virtual bool rts() const = 0;
  // The line format the terminal set: bits per second and stop bits.
  virtual double bits_per_second() const = 0;
  virtual int stop_bits() const = 0;

  // The DSK has stopped for good (its sound card is gone, its modem could
  // not be made): the terminal ends with `why` and exit code 1 at its next
  // look at the line, rather than waiting for a DSK that will not answer.
  virtual void lost(const std::string& why) = 0;
};

// The software DSK registers how it starts; the platform calls it when a port
// is mapped to the software DSK (DSKLINE=soft), with the DSK's end of the line.
// The DSK runs inline or on threads of its own and must stop when the
// process exits.
using soft_dsk_starter = void (*)(std::shared_ptr<virtual_line_peer> peer);
void platform_register_soft_dsk(soft_dsk_starter starter);
