// Fuzzes the terminal's DSK loader with any TOLAVEN.DSK, against the software
// DSK's side of the load protocol on a scripted line under the virtual clock.
// The board answers every byte as it should, so a load ends in one of the
// file's own results, never in a failed reset or a broken exchange; and
// whenever the loader gets as far as its closing write, the board has it.
#include <cstdint>
#include <memory>

#include "dsk/board/loader_peer.h"
#include "fuzz/support/fuzz_support.h"
#include "link/loader.h"
#include "link/serial.h"
#include "platform/process/virtual_clock.h"
#include "platform/uart/port_map.h"
#include "platform/uart/scripted_line.h"

using namespace tolaven;

namespace {

constexpr int kPortBase = 0x3F8;
std::unique_ptr<dsk::loader_peer> peer;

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
  const auto line = scripted_line_install(kPortBase);
  base = kPortBase;
  rxbufinptr = rxbufoutptr = bufcount = 0;
  peer->reset();
  line->set_behaviour([](scripted_line& l, std::uint8_t byte) {
    const auto r = peer->receive(byte);
    if (r.answer >= 0) l.queue_receive(static_cast<std::uint8_t>(r.answer));
  });

  int result = -1;
  const auto exit_code = fuzz::run_program([&result] { result = loaddsk("TOLAVEN.DSK", 57600); });
  FUZZ_CHECK(!exit_code);
  FUZZ_CHECK(result == kLoadOk || result == kLoadBadCode || result == kLoadNoEntry);
  if (result != kLoadBadCode) FUZZ_CHECK(peer->word(2, 4) == 2);
  if (result == kLoadOk) FUZZ_CHECK(peer->entry() != 0);
  port_map_reset();
  return 0;
}
