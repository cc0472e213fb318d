// Fuzzes the reader of a serial lock file's PID with any bytes: what it
// gives is a PID that kill() may be asked about (above 0), read from the
// ASCII form or from the 4-byte binary one, and nothing else.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/support/fuzz_support.h"
#include "platform/station/serial_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto pid = serial_device_lock_pid(bytes);
  if (!pid) return 0;
  FUZZ_CHECK(*pid > 0);
  // ASCII: the digits of the PID (perhaps led by zeros), with only white
  // space around them.
  const std::string digits = std::to_string(*pid);
  const auto at = bytes.find(digits);
  bool ascii = at != std::string_view::npos;
  for (std::size_t i = 0; ascii && i < size; ++i) {
    if (i >= at && i < at + digits.size()) continue;
    const auto c = static_cast<unsigned char>(bytes[i]);
    ascii = i < at ? c == ' ' || c == '0' : std::isspace(c) != 0;
  }
  std::int32_t binary = 0;
  if (size == sizeof binary) std::memcpy(&binary, data, sizeof binary);
  FUZZ_CHECK(ascii || (size == sizeof binary && binary == *pid));
  return 0;
}
