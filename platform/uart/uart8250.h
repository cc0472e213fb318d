// A model of the PC's 8250 UART at one I/O base, behind inportb/outportb.
// Registers by offset: 0 receive buffer / transmit holding (divisor latch low
// while DLAB is set), 1 interrupt enable (divisor latch high while DLAB), 2
// interrupt identification (reads "none pending"), 3 line control, 4 modem
// control, 5 line status, 6 modem status (reads 0), 7 scratch.
//
// Register writes become line operations: the line format (115200 / divisor,
// one or two stop bits) is applied when the line control register is written
// with DLAB clear, DTR and RTS (modem control bits 0 and 1) when they change.
// The transmitter is busy for one character time after each byte. There is
// no FIFO: one received byte is held, and a byte that comes in while the held
// one is unread replaces it and sets the overrun bit. Bytes are handed to the
// receive register no faster than one per character time, so a host that
// polls once a character time loses nothing even when a device delivers a
// burst.
//
// A host that reads the line status again and again while the transmitter is
// busy (the byte-sending loop) is waiting for the transmitter: on the second
// such read in one turn of the host (see platform_host_turns) the read sleeps
// until the transmitter frees or a byte comes in, and so the wait costs no
// processor time. Under the virtual clock time jumps there instead.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/uart/line_backend.h"

class line_trace;

class uart8250 {
 public:
  // `trace` may be null; it must outlive the UART.
  uart8250(int base, std::shared_ptr<line_backend> backend, line_trace* trace);

  std::uint8_t read(int offset);
  void write(int offset, std::uint8_t value);

  // Moves the bytes that have come in by now into the receive register, as
  // the UART does whether or not the host looks (the idle wait calls this).
  // Returns true if any byte was moved.
  bool service_receiver();
  // When the next byte on its way will stand in the receive register, as
  // known at the last access or service; kNever when none is known.
  double next_receive_time() const { return next_ready_; }
  line_backend& backend() { return *backend_; }
  // Whether the host has read or written a register yet.
  bool accessed() const { return accessed_; }

  static constexpr double kClockHz = 115200.0;  // the divisor's reference rate

 private:
  double tick();  // the time of this access; costs time under the virtual clock
  int receive_until(double now);
  std::uint8_t line_status(double now);
  void commit_format(double now);
  void set_modem_control(double now, std::uint8_t mcr);
  double char_seconds() const;
  void wait_for_transmitter(double now);

  int base_;
  std::shared_ptr<line_backend> backend_;
  line_trace* trace_;

  std::uint8_t lcr_ = 0x03;
  std::uint8_t ier_ = 0;
  std::uint8_t mcr_ = 0;
  std::uint8_t scratch_ = 0;
  std::uint16_t divisor_ = 12;  // 9600 bit/s until programmed
  bool format_committed_ = false;
  std::uint16_t line_divisor_ = 12;
  int line_stop_bits_ = 1;

  std::uint8_t rbr_ = 0;
  bool data_ready_ = false;
  bool overrun_ = false;
  double last_ready_ = -kNever;
  double next_ready_ = kNever;
  double tx_free_at_ = 0.0;
  bool accessed_ = false;
  bool busy_look_ = false;       // the last line status read found the transmitter busy
  unsigned long busy_turn_ = 0;  // in this turn of the host
};
