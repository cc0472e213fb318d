// Fuzzes the terminal's DSK loader with any TOLAVEN.DSK, against the software
// DSK's side of the load protocol on a line under the virtual clock.
// The board answers every byte as it should, so a load ends in one of the
// file's own results, never in a failed reset or a broken exchange; and
// whenever the loader gets as far as its closing write, the board has it.
// Each byte reaches the board one character time after it was sent, and the
// board's answer takes another to come back.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>

#include "dsk/board/loader_peer.h"
#include "fuzz/support/fuzz_support.h"
#include "link/loader.h"
#include "link/serial.h"
#include "platform/process/virtual_clock.h"
#include "platform/uart/line_backend.h"
#include "platform/uart/port_map.h"

using namespace tolaven;

namespace {

constexpr int kPortBase = 0x3F8;
std::unique_ptr<dsk::loader_peer> peer;

// The line to the board, which answers each byte as it arrives.
class peer_line : public line_backend {
 public:
  void set_format(double bits_per_second, int stop_bits) override {
    char_seconds_ = line_char_seconds(bits_per_second, stop_bits);
  }
  void set_modem_control(bool, bool) override {}
  void send(std::uint8_t byte, double now) override {
    const auto r = peer->receive(byte);
    if (r.answer < 0) return;
    double arrival = now + 2 * char_seconds_;
    if (!answers_.empty()) arrival = std::max(arrival, answers_.back().arrival + char_seconds_);
    answers_.push_back({static_cast<std::uint8_t>(r.answer), arrival});
  }
  std::optional<line_byte> peek_receive(double) override {
    if (answers_.empty()) return std::nullopt;
    return answers_.front();
  }
  void pop_receive() override {
    if (!answers_.empty()) answers_.pop_front();
  }

 private:
  std::deque<line_byte> answers_;
  double char_seconds_ = 1.0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init();
  peer = std::make_unique<dsk::loader_peer>();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::write_file("TOLAVEN.DSK", data, size);
  virtual_clock_enable(true);
  port_map_reset();
  port_map_install(kPortBase, std::make_shared<peer_line>());
  base = kPortBase;
  rxbufinptr = rxbufoutptr = bufcount = 0;
  peer->reset();

  int result = -1;
  const auto exit_code = fuzz::run_program([&result] { result = loaddsk("TOLAVEN.DSK", 57600); });
  FUZZ_CHECK(!exit_code);
  FUZZ_CHECK(result == kLoadOk || result == kLoadBadCode || result == kLoadNoEntry);
  if (result != kLoadBadCode) FUZZ_CHECK(peer->word(2, 4) == 2);
  if (result == kLoadOk) FUZZ_CHECK(peer->entry() != 0);
  port_map_reset();
  return 0;
}
