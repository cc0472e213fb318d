// Fuzzes the platform settings reader with any TOLAVEN.INI: every setting the
// platform asks for is read back as one line's value, without its line end.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/support/fuzz_support.h"
#include "platform/process/settings.h"
#include "platform/process/settings_keys.h"

namespace {

void check_value(const std::optional<std::string>& value) {
  if (!value) return;
  FUZZ_CHECK(value->find('\n') == std::string::npos);
  FUZZ_CHECK(value->find('\r') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::write_file("TOLAVEN.INI", data, size);
  platform_settings_reset();
  const auto exit_code = fuzz::run_program([] {
    for (const std::string_view key : kPlatformSettingKeys) check_value(platform_setting(key));
  });
  FUZZ_CHECK(!exit_code);
  return 0;
}
