// Reads the band view's settings through the platform's number reader.
#include "band_view/band_view_settings.h"

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "platform/process/setting_number.h"
#include "platform/process/settings.h"

// Starts from the struct's defaults, lets each setting override its own, and throws on the first
// bad one.
band_view_settings band_view_settings_read() {
  band_view_settings s;
  const std::optional<std::string> on = platform_setting("BANDVIEW");
  if (on && *on != "0" && *on != "1")
    throw std::runtime_error("BANDVIEW=" + *on + ": 0 (off) or 1 (on)");
  s.on = !on || *on != "0";
  const setting_range hz{0.0, band_view_settings::kTopHz, false, "a frequency from 0 to 4000 Hz"};
  s.low_hz = number_setting("BANDVIEW_LOW", s.low_hz, hz);
  s.high_hz = number_setting("BANDVIEW_HIGH", s.high_hz, hz);
  // Checked only once both ends are read, since either may still be its default: BANDVIEW_LOW=2750
  // alone needs 2850, above the default 2800, and throws.
  if (s.high_hz < s.low_hz + band_view_settings::kNarrowestHz) {
    char message[96];
    std::snprintf(message, sizeof message,
                  "BANDVIEW_HIGH=%g: at least 100 Hz above BANDVIEW_LOW=%g", s.high_hz, s.low_hz);
    throw std::runtime_error(message);
  }
  return s;
}
