// What the software DSK hears, handed to the band view: the waterfall's rows,
// the signals the browser found, the DSK's receive and transmit frequencies.
// The DSK's thread publishes a whole picture at a time; the renderer reads a
// copy of the last one. Both sides may run on any thread.
#pragma once

#include <string>
#include <vector>

struct band_view_signal {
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
  std::vector<band_view_signal> signals;  // sorted by frequency
  double rx_hz = 0.0;
  double tx_hz = 0.0;
  unsigned long generation = 0;  // set by band_view_feed_publish
};

// Replaces the picture; the band view then has something new to draw.
void band_view_feed_publish(band_view_picture picture);
// A copy of the last picture; false (and `out` untouched) when nothing was
// ever published in this process: no software DSK hears audio here.
bool band_view_feed_read(band_view_picture& out);
// Changes with every picture published; 0 before the first.
unsigned long band_view_feed_generation();

// Where the band view learns the radio's dial frequency in Hz (0 while it is
// not known), so that it can show the receive frequency on the air: the dial
// plus the audio frequency. Set once a rig is read over CAT; null for none.
using band_view_dial_source = double (*)();
void band_view_feed_set_dial_source(band_view_dial_source source);
// The dial frequency from that source; 0 without one.
double band_view_feed_dial_hz();
