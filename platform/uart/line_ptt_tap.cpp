// The tap: the DSK line's own RTS moves first, the radio beside it follows.
#include "platform/uart/line_ptt_tap.h"

#include "platform/process/notice.h"
#include "platform/process/virtual_clock.h"
#include "platform/station/station_ptt.h"
#include "platform/uart/line_failure.h"
#include "platform/uart/line_trace.h"

namespace {

class ptt_tap final : public line_backend {
 public:
  ptt_tap(std::shared_ptr<line_backend> inner, std::unique_ptr<ptt_output> out, bool inverted,
          line_trace* trace)
      : inner_(std::move(inner)), out_(std::move(out)), inverted_(inverted), trace_(trace) {
    if (out_) station_set_dial_source(out_.get());
  }
  ~ptt_tap() override {
    if (out_) station_set_dial_source(nullptr);
  }
  ptt_tap(const ptt_tap&) = delete;
  ptt_tap& operator=(const ptt_tap&) = delete;

  void set_format(double bits_per_second, int stop_bits) override {
    inner_->set_format(bits_per_second, stop_bits);
  }
  void set_modem_control(bool dtr, bool rts) override {
    // The DSK line's own RTS moves first; the radio beside it follows.
    inner_->set_modem_control(dtr, rts);
    // The first levels are the UART's power-on ones (both lines down), not
    // the terminal's PTT: with RTSINVERT=1 they would read as keyed.
    if (!powered_on_) {
      powered_on_ = true;
      return;
    }
    const bool keyed = rts != inverted_;
    if (keyed == keyed_) return;
    keyed_ = keyed;
    if (trace_) trace_->ptt(platform_now(), keyed);
    if (out_ && !out_->set(keyed)) line_fail(out_->fault());
  }
  void send(std::uint8_t byte, double now) override { inner_->send(byte, now); }
  std::optional<line_byte> peek_receive(double now) override {
    watch_output();
    return inner_->peek_receive(now);
  }
  void pop_receive() override { inner_->pop_receive(); }
  int wakeup_fd() const override { return inner_->wakeup_fd(); }
  bool known_ahead() const override { return inner_->known_ahead(); }
  void clear_wakeup() override {
    watch_output();
    inner_->clear_wakeup();
  }
  double due_time() const override { return inner_->due_time(); }
  double wake_time() const override { return inner_->wake_time(); }
  void run_due(double now) override { inner_->run_due(now); }
  void note_register_access(double time, bool write, int port, std::uint8_t value) override {
    inner_->note_register_access(time, write, port, value);
  }

 private:
  // The terminal reads the line on every pass of its loop, so a failed
  // output is seen within a pass: told at once in the free cells, and the
  // program ends once the output has done what it could.
  void watch_output() {
    if (!out_) return;
    switch (out_->health()) {
      case ptt_health::ok:
        return;
      case ptt_health::failing:
        if (!told_) platform_notice(kLostNotice);
        told_ = true;
        return;
      case ptt_health::failed:
        line_fail(out_->fault());
    }
  }

  static constexpr char kLostNotice[] = "PTT LINK LOST";

  std::shared_ptr<line_backend> inner_;
  std::unique_ptr<ptt_output> out_;
  bool inverted_;
  line_trace* trace_;
  bool powered_on_ = false;
  bool keyed_ = false;
  bool told_ = false;
};

}  // namespace

std::shared_ptr<line_backend> line_ptt_tap(std::shared_ptr<line_backend> inner,
                                           std::unique_ptr<ptt_output> out, bool rts_inverted,
                                           line_trace* trace) {
  return std::make_shared<ptt_tap>(std::move(inner), std::move(out), rts_inverted, trace);
}
