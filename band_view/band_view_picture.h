// One picture of the band as the band view shows it: the band, the
// waterfall's rows, the signals found and the receive and transmit
// frequencies.
#pragma once

#include <string>
#include <vector>

struct band_view_signal {
  int id = 0;                // the same while the signal is kept
  double hz = 0.0;           // measured carrier
  float strength_db = 0.0f;  // over the noise
  bool on_air = false;
  double quiet_s = 0.0;  // seconds since it was last on the air
  std::string text;      // what it sent, oldest first
};

struct band_view_picture {
  double low_hz = 200.0;  // the band shown
  double high_hz = 2800.0;
  double first_hz = 0.0;  // centre of the first bin of each row
  double bin_hz = 1.0;
  // The waterfall, oldest row first: power over the noise in dB per bin.
  std::vector<std::vector<float>> rows;
  double row_seconds = 0.0;               // the time one row spans
  std::vector<band_view_signal> signals;  // sorted by frequency
  double rx_hz = 0.0;
  double tx_hz = 0.0;
  unsigned long generation = 0;  // set by band_view_feed_publish
};
