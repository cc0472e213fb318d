// The waterfall of a recording as a PNG picture (libpng): time down the
// picture, oldest at the top, marked in minutes:seconds at the left edge,
// frequency across it, the power over the noise in colour from black through
// blue, cyan and yellow to white; above it a scale in Hz, and a red mark
// with its frequency for every signal found.
#pragma once

#include <string>
#include <vector>

struct waterfall_picture {
  double low_hz = 200.0;  // the band drawn, one pixel a bin
  double high_hz = 2800.0;
  double first_hz = 0.0;  // centre of the first bin of each row
  double bin_hz = 1.0;
  std::vector<std::vector<float>> rows;  // dB over the noise, oldest first
  double row_seconds = 0.0;              // the time one row spans
  std::vector<double> signals_hz;
};

// Writes the picture to `path`; throws std::runtime_error when it cannot.
void waterfall_png_write(const std::string& path, const waterfall_picture& p);
