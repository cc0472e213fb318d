// The snap rule of a click.
#include "band_view/band_view_snap.h"

#include <cmath>

// Scans the whole list, so the carriers need no order; one exactly 25 Hz away still counts, and of
// two equally near the earlier wins.
std::optional<double> band_view_carrier_near(const std::vector<double>& carriers, double hz) {
  std::optional<double> best;
  for (const double carrier : carriers) {
    if (std::abs(carrier - hz) <= kBandViewSnapHz &&
        (!best || std::abs(carrier - hz) < std::abs(*best - hz)))
      best = carrier;
  }
  return best;
}

double band_view_snap(const std::vector<double>& carriers, double hz) {
  return band_view_carrier_near(carriers, hz).value_or(hz);
}
