// The scripted line: a line backend for tests that plays the DSK's part from
// a script and records everything the terminal does on the line.
//
// It records every register access of the UART in front of it (time, read or
// write, port, value), every byte the terminal sends, and every change of DTR,
// RTS and the line format. It plays replies: bytes queued to arrive now or at
// a given time, and a behaviour called for every byte the terminal sends,
// which may queue replies (so a test can play a DSK).
//
// Timing follows a real line. A byte the terminal sends reaches the far end
// one character time after it was written; the behaviour runs then, and a
// reply it queues "now" takes another character time to come back. Queued
// bytes come in in the order of their start times, no faster than the line
// rate, and the UART holds only one: a byte that nobody reads in time is
// replaced by the next, as on the real UART.
//
// Use it in process (install it on a port base; turn the virtual clock on for
// exact, fast timing) or through the scenario harness (tests/support).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/uart/line_backend.h"

// One register access. Consecutive reads of the same port that return the
// same value (a status polling loop) are kept as one entry; `repeat` counts
// them, and `time` is the time of the first.
struct register_access {
  double time;
  bool write;
  int port;
  std::uint8_t value;
  unsigned repeat;
};

struct sent_byte {
  double time;  // when the terminal wrote it to the transmitter
  std::uint8_t value;
};

// A change of the modem-control outputs, as levels after the change.
struct control_change {
  double time;
  bool dtr;
  bool rts;
};

struct format_change {
  double time;
  double bits_per_second;
  int stop_bits;
};

class scripted_line : public line_backend {
 public:
  // Called for every byte the terminal sends, once it has crossed the line.
  using behaviour = std::function<void(scripted_line& line, std::uint8_t byte)>;

  void set_behaviour(behaviour b) { behaviour_ = std::move(b); }

  // Bytes that start to cross the line now (inside a behaviour: the moment
  // the terminal's byte arrived), or at `start` seconds; each is in the
  // receive register one character time after its start, later if the line
  // is still busy with bytes before it.
  void queue_receive(std::uint8_t byte);
  void queue_receive(std::span<const std::uint8_t> bytes);
  void queue_receive_at(double start, std::uint8_t byte);
  // Bytes queued and not yet taken by the UART.
  std::size_t pending_receive() const { return incoming_.size(); }
  // Drops every byte queued and not yet taken.
  void clear_receive() { incoming_.clear(); }

  // The time a behaviour should count from: the arrival of the byte it is
  // answering, or the platform clock outside a behaviour.
  double now() const;

  // The line as the terminal has set it.
  bool dtr() const { return dtr_; }
  bool rts() const { return rts_; }
  double bits_per_second() const { return bits_per_second_; }
  int stop_bits() const { return stop_bits_; }
  double char_seconds() const { return line_char_seconds(bits_per_second_, stop_bits_); }

  // The record.
  const std::vector<register_access>& accesses() const { return accesses_; }
  const std::vector<sent_byte>& sent() const { return sent_; }
  std::vector<std::uint8_t> sent_bytes() const;
  const std::vector<control_change>& controls() const { return controls_; }
  const std::vector<format_change>& formats() const { return formats_; }
  // Forgets the record; queued bytes and the line state stay.
  void clear_log();

  // line_backend
  void set_format(double bits_per_second, int stop_bits) override;
  void set_modem_control(bool dtr, bool rts) override;
  void send(std::uint8_t byte, double now) override;
  std::optional<line_byte> peek_receive(double now) override;
  void pop_receive() override;
  void note_register_access(double time, bool write, int port, std::uint8_t value) override;

 private:
  struct queued {
    double start;
    std::uint8_t value;
  };

  behaviour behaviour_;
  std::deque<queued> incoming_;
  bool in_behaviour_ = false;
  double behaviour_now_ = 0.0;

  bool dtr_ = false;
  bool rts_ = false;
  double bits_per_second_ = 9600.0;
  int stop_bits_ = 1;

  std::vector<register_access> accesses_;
  std::vector<sent_byte> sent_;
  std::vector<control_change> controls_;
  std::vector<format_change> formats_;
};

// In-process use: puts a new scripted line behind the UART at `base` (0x3F8,
// 0x2F8, 0x3E8 or 0x2E8), replacing whatever was there with a freshly reset
// UART, and returns it. The port keeps it until port_map_reset().
std::shared_ptr<scripted_line> scripted_line_install(int base);
// Puts `line` behind the UART at `base` the same way (one line may serve
// several bases).
void scripted_line_install(int base, std::shared_ptr<scripted_line> line);
