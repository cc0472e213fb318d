// Fuzzes the key decoder with any bytes from the terminal at any pace: every
// step yields whole PC key codes (a character 1-255, or 0 and a scan code of
// a key the decoder knows) and mouse events within the room it has (a
// button with its modifier bits dropped), and the escape timeout
// always brings it back to rest. The input is pairs of bytes: a byte from
// the terminal, and the milliseconds since the one before.
#include "platform/console/key_decoder.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "fuzz/support/fuzz_support.h"

namespace {

constexpr std::array kScans = {kScanF1,     kScanF1 + 1, kScanF1 + 2,   kScanF1 + 3, kScanF1 + 4,
                               kScanF1 + 5, kScanF1 + 6, kScanF1 + 7,   kScanF1 + 8, kScanF1 + 9,
                               kScanF11,    kScanF12,    kScanHome,     kScanUp,     kScanPageUp,
                               kScanLeft,   kScanRight,  kScanEnd,      kScanDown,   kScanPageDown,
                               kScanInsert, kScanDelete, kScanShiftTab, kScanCtrlAt};

void check_codes(const key_codes& out) {
  FUZZ_CHECK(out.count >= 0 && out.count <= key_codes::kCapacity);
  FUZZ_CHECK(out.mouse_count >= 0 && out.mouse_count <= key_codes::kMouseCapacity);
  for (int i = 0; i < out.mouse_count; ++i) {
    const int button = out.mouse[static_cast<std::size_t>(i)].button;
    FUZZ_CHECK(button == (button & 0x43));
  }
  for (int i = 0; i < out.count; ++i) {
    const int c = out.code[static_cast<std::size_t>(i)];
    if (c != 0) {
      FUZZ_CHECK(c > 0 && c <= 255);
      continue;
    }
    FUZZ_CHECK(++i < out.count);
    const int scan = out.code[static_cast<std::size_t>(i)];
    FUZZ_CHECK(std::find(kScans.begin(), kScans.end(), scan) != kScans.end());
  }
}

void check_wait(const key_decoder& d, long now) {
  const long wait = d.wait_ms(now);
  FUZZ_CHECK((wait == -1) == d.idle());
  FUZZ_CHECK(wait >= -1 && wait <= key_decoder::kEscapeTimeoutMs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  key_decoder decoder;
  long now = 1000;
  for (std::size_t i = 0; i < size; i += 2) {
    const std::uint8_t byte = data[i];
    now += i + 1 < size ? data[i + 1] : 0;
    key_codes out;
    if (const long wait = decoder.wait_ms(now); wait == 0) {
      decoder.expire(now, out);
      check_codes(out);
      out = key_codes{};
    }
    decoder.feed(byte, now, out);
    check_codes(out);
    check_wait(decoder, now);
  }
  key_codes out;
  now += key_decoder::kEscapeTimeoutMs;
  decoder.expire(now, out);
  check_codes(out);
  FUZZ_CHECK(decoder.idle());
  return 0;
}
