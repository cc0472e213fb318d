// The people of the simulated band: invented stations (call signs with the
// prefix Q, which no country has, so none can be real), where they sit on the
// band, and what they say: CQ calls, answers and short exchanges.
#pragma once

#include <string>
#include <vector>

namespace dsk {

struct band_operator {
  const char* call;
  const char* name;
  const char* qth;
  const char* rig;
  double frequency_hz;  // near here on the audio passband
  double offset_hz;     // its own tuning error, a few hertz
  double level_db;      // strength against the band's reference station
};

// Stations in the order the band brings them on. The first two hold a
// contact near 1000 Hz, the terminal's default receive frequency.
const std::vector<band_operator>& band_roster();

// One over of a script.
struct band_over {
  int speaker;  // 0: the first station of the channel, 1: the second
  std::string text;
};

// The exchange between two stations, starting with a CQ by the first.
std::vector<band_over> band_contact_script(const band_operator& caller,
                                           const band_operator& answerer);
// A lone station calling CQ, nobody answering.
std::vector<band_over> band_cq_script(const band_operator& caller);

}  // namespace dsk
