// The narrow interface between the 8250 register model and whatever carries
// its bytes: a serial device, the virtual line to the software DSK, or the
// scripted line of the tests. The model does the register semantics and the
// pacing; a backend only moves bytes and line levels. All calls come from the
// terminal's own thread. Times are seconds on the platform clock.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

constexpr double kNever = std::numeric_limits<double>::infinity();

// A byte that has come in, with the time its stop bit ended at the terminal's
// end of the line. The UART model hands bytes on no faster than the line rate,
// so a time may be earlier than the moment the model takes the byte.
struct line_byte {
  std::uint8_t value;
  double arrival;
};

class line_backend {
 public:
  virtual ~line_backend() = default;

  // The line format the UART was programmed with: 8 data bits, no parity.
  virtual void set_format(double bits_per_second, int stop_bits) = 0;
  // The modem-control outputs as levels: true asserts the line.
  virtual void set_modem_control(bool dtr, bool rts) = 0;
  // Hands one byte to the line at time `now`.
  virtual void send(std::uint8_t byte, double now) = 0;

  // The oldest received byte not yet taken, which may still be on its way
  // (arrival later than `now`); nothing when none is known. Taking it is
  // a separate call so that the model can leave it until its time.
  virtual std::optional<line_byte> peek_receive(double now) = 0;
  virtual void pop_receive() = 0;

  // A descriptor that becomes readable when a byte comes in, for the idle
  // wait; -1 when there is none. clear_wakeup is called before each wait.
  virtual int wakeup_fd() const { return -1; }
  virtual void clear_wakeup() {}
  // True while every byte the line will deliver is queued before its time
  // (its far end runs on the terminal's thread): the next receive time and
  // the due time then say when to look, and no descriptor is watched.
  virtual bool known_ahead() const { return false; }

  // A line whose far end runs on the terminal's thread (the software DSK
  // inline) needs the terminal to run it on time: due_time says when it is
  // next due (kNever when it is not), run_due runs it if it is due by
  // `now`. peek_receive runs it as well, so every register access does.
  virtual double due_time() const { return kNever; }
  virtual void run_due(double /*now*/) {}
  // The latest an idle wait that nothing else ends may sleep before it runs
  // that far end: its due time, or up to a symbol later while the far end
  // is quiet and lets its step come late (it is then run as of its due
  // time, and what it sent is taken as it would have been).
  virtual double wake_time() const { return due_time(); }

  // Every register access of the UART in front of this line, for backends
  // that record them.
  virtual void note_register_access(double /*time*/, bool /*write*/, int /*port*/,
                                    std::uint8_t /*value*/) {}
};

// Bits on the line for one character: start bit, 8 data bits, stop bits.
inline double line_char_seconds(double bits_per_second, int stop_bits) {
  return (9.0 + stop_bits) / bits_per_second;
}
