// The band view's platform settings, read in this one place:
//   BANDVIEW=0|1                  the band view off, or on (the default)
//   BANDVIEW_LOW=Hz, BANDVIEW_HIGH=Hz  the band it shows and the signal
//                                 browser searches, 0 to 4000 Hz, at least
//                                 100 Hz wide (default 200 to 2800)
#pragma once

#include <string>

struct band_view_settings {
  static constexpr double kDefaultLowHz = 200.0;
  static constexpr double kDefaultHighHz = 2800.0;
  static constexpr double kTopHz = 4000.0;  // half the DSK's sample rate
  static constexpr double kNarrowestHz = 100.0;

  bool on = true;
  double low_hz = kDefaultLowHz;
  double high_hz = kDefaultHighHz;
};

// The settings of TOLAVEN.INI (platform/process/settings.h reads the file
// once); std::runtime_error with the message for the user
// ("BANDVIEW_LOW=5000: ...") when one is bad.
band_view_settings band_view_settings_read();
