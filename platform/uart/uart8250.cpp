// The 8250 register model: register semantics, pacing at the line rate, and
// the translation of register writes into line operations.
#include "platform/uart/uart8250.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>

#include "platform/process/host_turns.h"
#include "platform/process/virtual_clock.h"
#include "platform/uart/line_trace.h"

namespace {

constexpr int kRegData = 0;
constexpr int kRegIntEnable = 1;
constexpr int kRegIntIdent = 2;
constexpr int kRegLineControl = 3;
constexpr int kRegModemControl = 4;
constexpr int kRegLineStatus = 5;
constexpr int kRegModemStatus = 6;
constexpr int kRegScratch = 7;

constexpr std::uint8_t kLcrTwoStopBits = 0x04;
constexpr std::uint8_t kLcrDlab = 0x80;
constexpr std::uint8_t kMcrDtr = 0x01;
constexpr std::uint8_t kMcrRts = 0x02;
constexpr std::uint8_t kMcrWritable = 0x1F;
constexpr std::uint8_t kIerWritable = 0x0F;
constexpr std::uint8_t kIirNonePending = 0x01;
constexpr std::uint8_t kLsrDataReady = 0x01;
constexpr std::uint8_t kLsrOverrun = 0x02;
constexpr std::uint8_t kLsrTxHoldingEmpty = 0x20;
constexpr std::uint8_t kLsrTxEmpty = 0x40;

unsigned divisor_value(std::uint16_t divisor) {
  return divisor == 0 ? 65536u : divisor;
}

}  // namespace

uart8250::uart8250(int base, std::shared_ptr<line_backend> backend, line_trace* trace)
    : base_(base), backend_(std::move(backend)), trace_(trace) {
  // The UART after power-on: 9600 bit/s, 8N1, DTR and RTS not asserted.
  backend_->set_format(kClockHz / divisor_value(line_divisor_), line_stop_bits_);
  backend_->set_modem_control(false, false);
}

double uart8250::char_seconds() const {
  return line_char_seconds(kClockHz / divisor_value(line_divisor_), line_stop_bits_);
}

double uart8250::tick() {
  accessed_ = true;
  virtual_clock_advance(kRegisterAccessSeconds);
  return platform_now();
}

int uart8250::receive_until(double now) {
  int moved = 0;
  next_ready_ = kNever;
  while (auto byte = backend_->peek_receive(now)) {
    const double ready = std::max(byte->arrival, last_ready_ + char_seconds());
    if (ready > now) {
      next_ready_ = ready;
      break;
    }
    if (data_ready_) overrun_ = true;
    rbr_ = byte->value;
    data_ready_ = true;
    last_ready_ = ready;
    backend_->pop_receive();
    ++moved;
  }
  return moved;
}

bool uart8250::service_receiver() {
  return receive_until(platform_now()) > 0;
}

std::uint8_t uart8250::line_status(double now) {
  std::uint8_t status = 0;
  if (data_ready_) status |= kLsrDataReady;
  if (overrun_) status |= kLsrOverrun;
  if (now >= tx_free_at_) status |= kLsrTxHoldingEmpty | kLsrTxEmpty;
  overrun_ = false;
  return status;
}

void uart8250::wait_for_transmitter(double now) {
  // An inline DSK due meanwhile ends the wait too: it runs at the next look.
  const double until = std::min({tx_free_at_, next_ready_, backend_->due_time()});
  // The line is watched only while no byte is known to be on its way.
  const int fd = next_ready_ < kNever || backend_->known_ahead() ? -1 : backend_->wakeup_fd();
  if (fd >= 0) backend_->clear_wakeup();
  pollfd p{fd, POLLIN, 0};
  for (double left = until - now; left > 0; left = until - platform_real_now()) {
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(left);
    timeout.tv_nsec = static_cast<long>((left - std::floor(left)) * 1e9);
    if (ppoll(&p, fd >= 0 ? 1 : 0, &timeout, nullptr) >= 0 || errno != EINTR) return;
  }
}

std::uint8_t uart8250::read(int offset) {
  double now = tick();
  receive_until(now);
  if (offset == kRegLineStatus && !virtual_clock_enabled()) {
    // The second look in one turn of the host at a busy transmitter with no
    // byte in: the host is waiting for the transmitter, so it may sleep until
    // the transmitter frees or a byte comes in, rather than spin.
    const unsigned long turn = platform_host_turns();
    if (now < tx_free_at_ && !data_ready_ && busy_look_ && busy_turn_ == turn) {
      wait_for_transmitter(now);
      now = platform_now();
      receive_until(now);
    }
    busy_look_ = now < tx_free_at_ && !data_ready_;
    busy_turn_ = turn;
  }
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  std::uint8_t value = 0;
  switch (offset) {
    case kRegData:
      if (dlab) {
        value = static_cast<std::uint8_t>(divisor_ & 0xFF);
      } else {
        value = rbr_;
        if (data_ready_ && trace_) trace_->received(now, value);
        data_ready_ = false;
      }
      break;
    case kRegIntEnable:
      value = dlab ? static_cast<std::uint8_t>(divisor_ >> 8) : ier_;
      break;
    case kRegIntIdent:
      value = kIirNonePending;
      break;
    case kRegLineControl:
      value = lcr_;
      break;
    case kRegModemControl:
      value = mcr_;
      break;
    case kRegLineStatus:
      value = line_status(now);
      break;
    case kRegModemStatus:
      value = 0;
      break;
    case kRegScratch:
      value = scratch_;
      break;
    default:
      break;
  }
  backend_->note_register_access(now, false, base_ + offset, value);
  // A host that finds the transmitter busy is waiting for it: under the
  // virtual clock go straight to the moment it frees, or a byte comes in.
  if (offset == kRegLineStatus && !(value & (kLsrTxHoldingEmpty | kLsrDataReady)))
    virtual_clock_advance_to(std::min({tx_free_at_, next_ready_, backend_->due_time()}));
  return value;
}

void uart8250::write(int offset, std::uint8_t value) {
  const double now = tick();
  receive_until(now);
  backend_->note_register_access(now, true, base_ + offset, value);
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (offset) {
    case kRegData:
      if (dlab) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
      } else {
        // A byte written while the transmitter is busy queues behind the one
        // in flight rather than being lost.
        tx_free_at_ = std::max(now, tx_free_at_) + char_seconds();
        if (trace_) trace_->sent(now, value);
        backend_->send(value, now);
      }
      break;
    case kRegIntEnable:
      if (dlab)
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | (value << 8));
      else
        ier_ = value & kIerWritable;
      break;
    case kRegLineControl:
      lcr_ = value;
      if (!(value & kLcrDlab)) commit_format(now);
      break;
    case kRegModemControl:
      set_modem_control(now, value & kMcrWritable);
      break;
    case kRegScratch:
      scratch_ = value;
      break;
    default:
      break;
  }
}

void uart8250::commit_format(double now) {
  const int stop_bits = (lcr_ & kLcrTwoStopBits) ? 2 : 1;
  if (format_committed_ && divisor_ == line_divisor_ && stop_bits == line_stop_bits_) return;
  format_committed_ = true;
  line_divisor_ = divisor_;
  line_stop_bits_ = stop_bits;
  const unsigned divisor = divisor_value(line_divisor_);
  backend_->set_format(kClockHz / divisor, stop_bits);
  if (trace_) trace_->format(now, 115200u / divisor, stop_bits);
}

void uart8250::set_modem_control(double now, std::uint8_t mcr) {
  const std::uint8_t changed = mcr_ ^ mcr;
  mcr_ = mcr;
  if (!(changed & (kMcrDtr | kMcrRts))) return;
  backend_->set_modem_control((mcr & kMcrDtr) != 0, (mcr & kMcrRts) != 0);
  if (trace_) {
    if (changed & kMcrDtr) trace_->dtr(now, (mcr & kMcrDtr) != 0);
    if (changed & kMcrRts) trace_->rts(now, (mcr & kMcrRts) != 0);
  }
}
