// Where a click on the band's scale or waterfall tunes: the measured carrier
// of the nearest signal within kBandViewSnapHz, else the frequency clicked.
// The band view's click and the tests of the browser's carriers use this one
// rule.
#pragma once

#include <optional>
#include <vector>

inline constexpr double kBandViewSnapHz = 25.0;

// The carrier among `carriers` (in Hz) nearest to `hz` and within
// kBandViewSnapHz of it; nothing when none is that near.
std::optional<double> band_view_carrier_near(const std::vector<double>& carriers, double hz);

// The frequency a click at `hz` tunes to.
double band_view_snap(const std::vector<double>& carriers, double hz);
