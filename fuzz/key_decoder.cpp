// Fuzzes the key decoder with any bytes from the terminal at any pace: every
// step yields whole PC key codes (a character 1-255, or 0 and a scan code of
// a key the decoder knows) and mouse events within the room it has (a
// button with its modifier bits dropped), the escape timeout always brings
// it back to rest, and a key sent right after the input, whatever the input
// left unfinished (a bare mouse prefix, half a sequence), comes out as that
// key. The input is pairs of bytes: a byte from the terminal, and the
// milliseconds since the one before; its first byte also picks the key.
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

// Keys whose sequences start with ESC, as the terminal sends them.
struct known_key {
  const char* bytes;
  int scan;
};
constexpr known_key kKeys[] = {
    {"\x1b[19~", kScanF1 + 7}, {"\x1b[A", kScanUp}, {"\x1bOP", kScanF1}, {"\x1b[[A", kScanF1}};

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
  {
    // A key at once after the input: its codes end what the decoder gives.
    key_decoder after = decoder;
    const known_key& key = kKeys[size > 0 ? data[0] % std::size(kKeys) : 0];
    int last[2] = {-1, -1};
    key_codes out;
    if (after.wait_ms(now) == 0) after.expire(now, out);
    check_codes(out);
    for (const char* b = key.bytes; *b != '\0'; ++b) {
      key_codes step;
      after.feed(static_cast<std::uint8_t>(*b), now, step);
      check_codes(step);
      for (int i = 0; i < std::min(step.count, key_codes::kCapacity); ++i) {
        last[0] = last[1];
        last[1] = step.code[static_cast<std::size_t>(i)];
      }
    }
    FUZZ_CHECK(last[0] == 0 && last[1] == key.scan);
    FUZZ_CHECK(after.idle());
  }
  key_codes out;
  now += key_decoder::kEscapeTimeoutMs;
  decoder.expire(now, out);
  check_codes(out);
  FUZZ_CHECK(decoder.idle());
  return 0;
}
