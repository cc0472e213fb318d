// The simulated band: its alphabet, its noise, and stations whose text the
// terminal can read where they sit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "dsk/band/simulator.h"
#include "dsk/band/varicode.h"
#include "dsk/board/tx_word.h"
#include "tests/support/modem_test_support.h"

namespace {

using dsk::tx_symbol;

std::vector<float> listen(dsk::band_simulator& band, double seconds) {
  std::vector<float> audio(static_cast<std::size_t>(seconds * dsk::kSampleRate));
  band.read(audio.data(), static_cast<int>(audio.size()));
  return audio;
}

std::uint16_t word_of(double hz) {
  return static_cast<std::uint16_t>(std::lround(hz / dsk::kHzPerFrequencyUnit));
}

// The band's stations and the terminal must share one alphabet: the band's
// table against every line of the shipped code table.
TEST(BandVaricode, MatchesTheShippedCodeTable) {
  std::ifstream table(std::string(TOLAVEN_SOURCE_DIR) + "/demo/TOLAVEN.COD");
  std::string code;
  for (int c = 0; c < 128; ++c) {
    ASSERT_TRUE(std::getline(table, code)) << "line " << c;
    tx_symbol s[dsk::kMaxWordBits];
    const int n = dsk::word_symbols(dsk::band_varicode_word(static_cast<unsigned char>(c)), s);
    std::string sent;
    for (int i = 0; i < n; ++i) sent += s[i] == tx_symbol::steady ? '1' : '0';
    EXPECT_EQ(sent, code + "00") << "character " << c;
  }
}

TEST(BandVaricode, WordsCarryTheStandardCodesAndTheSeparator) {
  // Character, its code on the air (first bit first).
  const std::vector<std::pair<char, std::string>> cases = {
      {' ', "1"},      {'e', "11"},     {'a', "1011"},     {'E', "1110111"},  {'Q', "111011101"},
      {'\r', "11111"}, {'\n', "11101"}, {'0', "10110111"}, {'9', "110110111"}};
  for (const auto& [c, code] : cases) {
    SCOPED_TRACE(c);
    tx_symbol s[dsk::kMaxWordBits];
    const int n = dsk::word_symbols(dsk::band_varicode_word(static_cast<unsigned char>(c)), s);
    std::string sent;
    for (int i = 0; i < n; ++i) sent += s[i] == tx_symbol::steady ? '1' : '0';
    EXPECT_EQ(sent, code + "00");
  }
}

TEST(BandSimulator, NoiseHasTheStatedLevelAndAGaussianShape) {
  dsk::band_simulator band({.snr_db = -6.0, .stations = 1, .seed = 4});
  // The first station waits at least 1.5 s before its first over.
  const auto audio = listen(band, 1.4);
  double power = 0.0;
  for (float v : audio) power += static_cast<double>(v) * v;
  const double rms = dsk::band_simulator::kNoiseRms;
  EXPECT_NEAR(std::sqrt(power / static_cast<double>(audio.size())), rms, 0.02 * rms);
  // The share of samples beyond k standard deviations, as a normal law has
  // it: a generator with a wrong table or tail shows here first.
  const std::vector<std::pair<double, double>> tails = {
      {1.0, 0.3173}, {2.0, 0.0455}, {3.0, 0.0027}};
  for (const auto& [k, expected] : tails) {
    SCOPED_TRACE(k);
    long beyond = 0;
    for (float v : audio) beyond += std::abs(v) > k * rms ? 1 : 0;
    const double share = static_cast<double>(beyond) / static_cast<double>(audio.size());
    // Four standard errors of a count of this many samples.
    const double n = static_cast<double>(audio.size());
    EXPECT_NEAR(share, expected, 4.0 * std::sqrt(expected * (1.0 - expected) / n));
  }
}

// A reader may ask for any number of samples at a time: the band is the same
// sound however it is read.
TEST(BandSimulator, ReadsTheSameInPiecesOfAnySize) {
  dsk::band_simulator whole({.snr_db = 0.0, .stations = 3, .seed = 7});
  const auto expected = listen(whole, 4.0);
  for (const int piece : {1, 100, 256, 300, 1000}) {
    SCOPED_TRACE(piece);
    dsk::band_simulator band({.snr_db = 0.0, .stations = 3, .seed = 7});
    std::vector<float> audio(expected.size());
    for (std::size_t at = 0; at < audio.size(); at += static_cast<std::size_t>(piece)) {
      const int n = static_cast<int>(std::min<std::size_t>(piece, audio.size() - at));
      band.read(audio.data() + at, n);
    }
    EXPECT_EQ(audio, expected);
  }
}

TEST(BandSimulator, TheStationNearTheDefaultFrequencyIsReadWithinSeconds) {
  dsk::band_simulator band({.snr_db = -6.0, .stations = 5, .seed = 1});
  const auto audio = listen(band, 20.0);
  const std::string text =
      modem_test::decode_audio(audio.data(), audio.size(), word_of(1000.0), true);
  EXPECT_NE(text.find("CQ CQ CQ de QX7TOL QX7TOL QX7TOL"), std::string::npos) << text;
}

TEST(BandSimulator, OtherStationsAreReadOnTheirOwnFrequencies) {
  dsk::band_simulator band({.snr_db = 0.0, .stations = 3, .seed = 2});
  ASSERT_EQ(band.station_count(), 3);
  const dsk::band_station& lone = band.station(2);
  ASSERT_EQ(lone.config().call, "Q9RDA");
  // Its first CQ comes within 30 s; the contact near 1000 Hz is 450 Hz away.
  const auto audio = listen(band, 45.0);
  const std::string text = modem_test::decode_audio(audio.data(), audio.size(),
                                                    word_of(lone.config().frequency_hz), true);
  EXPECT_NE(text.find("de Q9RDA Q9RDA Q9RDA"), std::string::npos) << text;
  EXPECT_EQ(text.find("QX7TOL"), std::string::npos) << text;
}

}  // namespace
