// The scripted line: replies played from a script, and the record of what
// the terminal did on the line.
#include "platform/uart/scripted_line.h"

#include <algorithm>

#include "platform/process/virtual_clock.h"
#include "platform/uart/port_map.h"

// in_behaviour_ and behaviour_now_ are set by send() around its callback, so a reply queued there
// counts from the byte's arrival, which may lie ahead of the platform clock.
double scripted_line::now() const {
  return in_behaviour_ ? behaviour_now_ : platform_now();
}

void scripted_line::queue_receive(std::uint8_t byte) {
  queue_receive_at(now(), byte);
}

// The clock is read once, so the whole span shares one start; the UART's receive_until() then
// spaces the bytes a character time apart.
void scripted_line::queue_receive(std::span<const std::uint8_t> bytes) {
  const double start = now();
  for (auto byte : bytes) queue_receive_at(start, byte);
}

void scripted_line::queue_receive_at(double start, std::uint8_t byte) {
  // Kept in order of start time; bytes with equal times stay in queue order.
  auto pos = std::upper_bound(incoming_.begin(), incoming_.end(), start,
                              [](double t, const queued& q) { return t < q.start; });
  incoming_.insert(pos, queued{start, byte});
}

std::vector<std::uint8_t> scripted_line::sent_bytes() const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(sent_.size());
  for (const auto& s : sent_) bytes.push_back(s.value);
  return bytes;
}

void scripted_line::clear_log() {
  accesses_.clear();
  sent_.clear();
  controls_.clear();
  formats_.clear();
}

void scripted_line::set_format(double bits_per_second, int stop_bits) {
  // A new UART sets 9600 bit/s with one stop bit, which equals the defaults here, so installing a
  // fresh line records no change.
  if (bits_per_second == bits_per_second_ && stop_bits == stop_bits_) return;
  bits_per_second_ = bits_per_second;
  stop_bits_ = stop_bits;
  formats_.push_back({platform_now(), bits_per_second, stop_bits});
}

void scripted_line::set_modem_control(bool dtr, bool rts) {
  if (dtr == dtr_ && rts == rts_) return;
  dtr_ = dtr;
  rts_ = rts;
  controls_.push_back({platform_now(), dtr, rts});
}

void scripted_line::send(std::uint8_t byte, double now) {
  sent_.push_back({now, byte});
  if (!behaviour_) return;
  // A copy, so that a behaviour may replace itself.
  const behaviour play = behaviour_;
  in_behaviour_ = true;
  // With character time c, a byte written at t is answered at t + c, and a reply queued "now"
  // arrives at t + 2c.
  behaviour_now_ = now + char_seconds();
  play(*this, byte);
  in_behaviour_ = false;
}

std::optional<line_byte> scripted_line::peek_receive(double /*now*/) {
  if (incoming_.empty()) return std::nullopt;
  // The arrival may still be ahead, and the UART leaves the byte queued until then. It uses the
  // current format, so a rate change also re-times bytes already queued.
  return line_byte{incoming_.front().value, incoming_.front().start + char_seconds()};
}

void scripted_line::pop_receive() {
  if (!incoming_.empty()) incoming_.pop_front();
}

void scripted_line::note_register_access(double time, bool write, int port, std::uint8_t value) {
  // Only the latest entry can absorb a read: reads of 0x00, 0x00, 0x60 from one port leave two
  // entries, the first with repeat 2. Writes are never merged.
  if (!write && !accesses_.empty()) {
    auto& last = accesses_.back();
    if (!last.write && last.port == port && last.value == value) {
      ++last.repeat;
      return;
    }
  }
  accesses_.push_back({time, write, port, value, 1});
}

std::shared_ptr<scripted_line> scripted_line_install(int base) {
  auto line = std::make_shared<scripted_line>();
  scripted_line_install(base, line);
  return line;
}

void scripted_line_install(int base, std::shared_ptr<scripted_line> line) {
  port_map_install(base, std::move(line));
}
