// Reads the band view's settings through the platform's number reader; a bad
// one is kept as its message, so every reader meets the same error.
#include "band_view/band_view_settings.h"

#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/process/setting_number.h"
#include "platform/process/settings.h"

namespace {

struct read_once {
  std::mutex lock;
  bool read = false;
  band_view_settings settings;
  std::string error;
};

read_once& state() {
  static read_once s;
  return s;
}

band_view_settings parse() {
  band_view_settings s;
  const std::optional<std::string> on = platform_setting("BANDVIEW");
  if (on && *on != "0" && *on != "1")
    throw std::runtime_error("BANDVIEW=" + *on + ": 0 (off) or 1 (on)");
  s.on = !on || *on != "0";
  const setting_range hz{0.0, band_view_settings::kTopHz, false, "a frequency from 0 to 4000 Hz"};
  s.low_hz = number_setting("BANDVIEW_LOW", s.low_hz, hz);
  s.high_hz = number_setting("BANDVIEW_HIGH", s.high_hz, hz);
  if (s.high_hz < s.low_hz + band_view_settings::kNarrowestHz) {
    throw std::runtime_error(
        "BANDVIEW_HIGH=" + platform_setting("BANDVIEW_HIGH").value_or("") +
        ": at least 100 Hz above BANDVIEW_LOW=" + platform_setting("BANDVIEW_LOW").value_or(""));
  }
  return s;
}

}  // namespace

const band_view_settings& band_view_settings_read() {
  read_once& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  if (!s.read) {
    s.read = true;
    try {
      s.settings = parse();
    } catch (const std::runtime_error& e) {
      s.error = e.what();
    }
  }
  if (!s.error.empty()) throw std::runtime_error(s.error);
  return s.settings;
}

void band_view_settings_reset() {
  read_once& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.read = false;
  s.settings = {};
  s.error.clear();
}
