// Fuzzes the station's settings with any TOLAVEN.INI: the PTT output that
// PTT=, PTTLINE=, RIG=, RIGDEVICE=, RIGSPEED= and RIGCTLD= choose, the CM108
// device and pin, TXTIMEOUT=, and the band view's BANDVIEW_LOW= and
// BANDVIEW_HIGH=. Nothing is opened: each reader must either refuse with a
// message that names its setting or give a choice that holds together.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "band_view/band_view_settings.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/process/settings.h"
#include "platform/station/ptt_cm108.h"
#include "platform/station/station_ptt.h"
#include "platform/station/tx_limit.h"

namespace {

void check_ptt() {
  station_ptt_choice choice;
  std::string error;
  if (!station_ptt_parse(&choice, &error)) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(error.starts_with("PTT") || error.starts_with("RIG"));
    return;
  }
  FUZZ_CHECK(error.empty());
  using kind = station_ptt_choice::kind;
  switch (choice.output) {
    case kind::none:
      break;
    case kind::serial:
      FUZZ_CHECK(!choice.path.empty());
      FUZZ_CHECK(choice.path == platform_setting("PTTLINE"));
      break;
    case kind::cm108:
      FUZZ_CHECK(!choice.path.empty());
      FUZZ_CHECK(choice.gpio >= 1 && choice.gpio <= 8);
      break;
    case kind::cat:
      FUZZ_CHECK(choice.cat.model >= 1);
      FUZZ_CHECK(choice.cat.speed == 0 || (choice.cat.speed >= 300 && choice.cat.speed <= 4000000));
      // RIGCTLD= comes before RIG=, and is host:port.
      if (const auto rigctld = platform_setting("RIGCTLD"); rigctld && !rigctld->empty()) {
        FUZZ_CHECK(choice.cat.model == ptt_cat_network_model());
        FUZZ_CHECK(choice.cat.device == *rigctld);
        FUZZ_CHECK(choice.cat.device.find(':') != std::string::npos);
      }
      break;
  }
}

void check_cm108_value() {
  // The part after CM108: on its own, as the PTT setting gives it.
  const std::string value = platform_setting("RIGDEVICE").value_or("");
  std::string path;
  int gpio = 0;
  if (ptt_cm108_parse(value, &path, &gpio)) {
    FUZZ_CHECK(!path.empty());
    FUZZ_CHECK(gpio >= 1 && gpio <= 8);
    FUZZ_CHECK(value.starts_with(path));
  }
}

void check_tx_timeout() {
  std::string error;
  const bool ok = station_tx_timeout_read(&error);
  const double seconds = station_tx_timeout_seconds();
  FUZZ_CHECK(ok == error.empty());
  if (!ok) FUZZ_CHECK(error.starts_with("TXTIMEOUT="));
  FUZZ_CHECK(seconds >= 0.0 && seconds <= 86400.0 && seconds == std::floor(seconds));
  if (!ok) FUZZ_CHECK(seconds == 600.0);
}

void check_band_view() {
  try {
    const band_view_settings band = band_view_settings_read();
    FUZZ_CHECK(std::isfinite(band.low_hz) && std::isfinite(band.high_hz));
    FUZZ_CHECK(band.low_hz >= 0.0 && band.high_hz <= 4000.0);
    FUZZ_CHECK(band.high_hz >= band.low_hz + 100.0);
  } catch (const std::runtime_error& e) {
    FUZZ_CHECK(std::string(e.what()).starts_with("BANDVIEW_"));
  }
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
    check_ptt();
    check_cm108_value();
    check_tx_timeout();
    check_band_view();
  });
  FUZZ_CHECK(!exit_code);
  return 0;
}
