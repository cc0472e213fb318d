// The signal browser and its receivers on synthetic signals: a carrier's
// frequency measured within 0.3 Hz from wherever in the receiver's reach it
// starts, stations found and read side by side 60 Hz apart and the weaker of
// two 50 Hz apart, a new station listed soon after its preamble begins, a
// plain carrier and noise alone giving no signal.
#include "dsk/dsp/signal_browser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "band_view/band_view_snap.h"
#include "dsk/band/varicode.h"
#include "dsk/band_view/band_view_tap.h"
#include "dsk/dsp/channel_receiver.h"
#include "dsk/dsp/modulator.h"
#include "dsk/dsp/spectrum.h"
#include "tests/support/modem_test_support.h"

namespace {

using dsk::kSamplesPerSymbol;

const dsk::dsp_varicode_decoder::table& alphabet() {
  static const auto t = dsk::dsp_varicode_decoder::make_table(dsk::band_varicode_word);
  return t;
}

struct station {
  double hz;
  std::string text;
  double start_s = 0.5;
  float gain = 1.0f;  // of its amplitude
};

// The stations' Varicode transmissions in white noise for `ebn0_db` (Eb the
// carrier's energy per symbol), `seconds` long.
std::vector<float> band_audio(const std::vector<station>& stations, double ebn0_db, double seconds,
                              unsigned seed = 1) {
  const auto n = static_cast<std::size_t>(seconds * dsk::kSampleRate);
  std::vector<float> audio(n, 0.0f);
  const float a = dsk::dsp_modulator::kDefaultAmplitude / 4.0f;
  for (const station& s : stations) {
    dsk::dsp_modulator m(a * s.gain);
    m.set_frequency_hz(s.hz);
    auto symbols = modem_test::varicode_symbols(s.text);
    auto at = static_cast<std::size_t>(s.start_s * dsk::kSampleRate);
    float period[kSamplesPerSymbol];
    for (dsk::tx_symbol sym : symbols) {
      if (at + kSamplesPerSymbol > n) break;
      m.execute(sym, period);
      for (float v : period) audio[at++] += v;
    }
  }
  // Eb/N0 = (a^2 / 2) T / (sigma^2 / (fs / 2)), T = 256 / fs.
  const double sigma = a * std::sqrt(64.0 / std::pow(10.0, ebn0_db / 10.0));
  std::mt19937_64 random(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  for (float& v : audio) v += static_cast<float>(noise(random));
  return audio;
}

void run(dsk::dsp_signal_browser& browser, const std::vector<float>& audio) {
  for (std::size_t i = 0; i + kSamplesPerSymbol <= audio.size(); i += kSamplesPerSymbol)
    browser.execute(&audio[i]);
}

TEST(ChannelReceiver, MeasuresTheCarrierWithinAThirdOfAHertz) {
  struct probe {
    const char* what;
    double offset_hz;  // of the signal from where the receiver starts
    bool tone;         // a steady carrier, else idle reversals and text
  };
  const probe probes[] = {
      {"tone on the receiver", 0.0, true}, {"tone 3.3 Hz above", 3.3, true},
      {"text 0.7 Hz above", 0.7, false},   {"text 4.6 Hz below", -4.6, false},
      {"text 6.5 Hz above", 6.5, false},
  };
  for (const probe& p : probes) {
    const double start_hz = 1234.0;
    std::vector<float> audio;
    if (p.tone) {
      audio.resize(std::size_t{320} * kSamplesPerSymbol);
      dsk::dsp_modulator m(0.1f);
      m.set_frequency_hz(start_hz + p.offset_hz);
      for (std::size_t i = 0; i < audio.size(); i += kSamplesPerSymbol)
        m.execute(dsk::tx_symbol::steady, &audio[i]);
    } else {
      audio = band_audio({{start_hz + p.offset_hz, "cq cq de qx7tol qx7tol pse k and more text"}},
                         12.0, 10.0);
    }
    dsk::dsp_channel_receiver rx(alphabet(), start_hz);
    rx.execute_block(audio.data(), static_cast<int>(audio.size()));
    EXPECT_TRUE(rx.locked()) << p.what << ": coherence " << rx.coherence();
    EXPECT_NEAR(rx.carrier_hz(), start_hz + p.offset_hz, 0.3) << p.what;
  }
}

// Edits that turn the end of `sent` (a start lost before the receiver
// locked costs nothing) into `got`.
std::size_t errors_against_end(const std::string& sent, const std::string& got) {
  std::vector<std::size_t> row(got.size() + 1);
  for (std::size_t j = 0; j <= got.size(); ++j) row[j] = j;
  for (char c : sent) {
    std::size_t diagonal = row[0];
    row[0] = 0;
    for (std::size_t j = 1; j <= got.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({up + 1, row[j - 1] + 1, diagonal + (c != got[j - 1] ? 1u : 0u)});
      diagonal = up;
    }
  }
  return row.back();
}

TEST(ChannelReceiver, ReadsAWeakSignalToItsEndAndNothingAfter) {
  // A receiver started on a signal at Eb/N0 9 dB (of its carrier) reads it
  // with a few errors at most, and then takes no characters from the noise
  // in the half minute after it.
  const std::string text =
      "cq cq de qx7tol qx7tol the quick brown fox jumps over the lazy dog 0123456789 "
      "and a second line of text to read at a low signal to noise ratio pse k";
  for (unsigned seed : {3u, 4u, 5u, 6u}) {
    const auto audio = band_audio({{1500.4, text, 0.0}}, 9.0, 75.0, seed);
    dsk::dsp_channel_receiver rx(alphabet(), 1500.0);
    rx.execute_block(audio.data(), static_cast<int>(audio.size()));
    EXPECT_GT(rx.text().size(), text.size() - 12) << seed << ": " << rx.text();
    EXPECT_LE(errors_against_end(text, rx.text()), 4u) << seed << ": " << rx.text();
  }
}

TEST(ChannelReceiver, StaysUnlockedInNoise) {
  const auto audio = band_audio({}, 10.0, 120.0, 7);
  for (double hz : {500.0, 1500.0, 2500.0}) {
    dsk::dsp_channel_receiver rx(alphabet(), hz);
    long locked = 0;
    for (std::size_t i = 0; i + kSamplesPerSymbol <= audio.size(); i += kSamplesPerSymbol) {
      rx.execute_block(&audio[i], kSamplesPerSymbol);
      locked += rx.locked() ? 1 : 0;
    }
    EXPECT_EQ(locked, 0) << hz << " Hz";
    EXPECT_TRUE(rx.text().empty()) << rx.text();
  }
}

TEST(SignalBrowser, FindsAndReadsStationsSixtyHertzApart) {
  std::vector<station> stations;
  for (int i = 0; i < 5; ++i) {
    stations.push_back({800.0 + 60.0 * i + 0.37 * i,
                        "cq de q" + std::to_string(i) + "abc q" + std::to_string(i) +
                            "abc the quick brown fox jumps over the lazy dog",
                        0.3 * i});
  }
  const auto audio = band_audio(stations, 12.0, 30.0);
  const std::size_t on_air = std::size_t{320} * kSamplesPerSymbol;  // about 10 s
  dsk::dsp_signal_browser browser(alphabet());
  run(browser, std::vector<float>(audio.begin(), audio.begin() + on_air));
  const auto heard = browser.signals();
  ASSERT_EQ(heard.size(), stations.size());
  for (std::size_t i = 0; i < stations.size(); ++i) {
    EXPECT_TRUE(heard[i].on_air);
    EXPECT_NEAR(heard[i].hz, stations[i].hz, 0.3) << i;
    EXPECT_GT(heard[i].strength_db, 6.0f);
  }
  // Once they have ended: all they sent, and where they were.
  run(browser, std::vector<float>(audio.begin() + on_air, audio.end()));
  const auto found = browser.signals();
  ASSERT_EQ(found.size(), stations.size());
  for (std::size_t i = 0; i < stations.size(); ++i) {
    EXPECT_FALSE(found[i].on_air);
    EXPECT_GT(found[i].strength_db, 5.0f) << "kept from the air";
    EXPECT_NEAR(found[i].hz, stations[i].hz, 0.3) << i;
    EXPECT_NE(found[i].text.find("the quick brown fox jumps over the lazy dog"), std::string::npos)
        << i << ": " << found[i].text;
    const auto carrier =
        band_view_carrier_near(dsk::band_view_carriers(browser), stations[i].hz + 12.0);
    ASSERT_TRUE(carrier);
    EXPECT_NEAR(*carrier, stations[i].hz, 0.3);
  }
  EXPECT_FALSE(band_view_carrier_near(dsk::band_view_carriers(browser), 3000.0));
}

TEST(SignalBrowser, ReadsAnOverKeyedLaterFromItsFirstCharacter) {
  // The average shows a new signal only during its preamble, and at first
  // several hertz off; the receiver started there must still read the call
  // at the start of the over.
  const std::string text = "cq cq de qx7tol qx7tol pse k the quick brown fox";
  for (double start_s : {7.3, 12.1, 20.6, 31.9}) {
    const auto audio = band_audio({{1234.5, text, start_s}}, 10.0, start_s + 30.0, 9);
    dsk::dsp_signal_browser browser(alphabet());
    run(browser, audio);
    const auto found = browser.signals();
    ASSERT_EQ(found.size(), 1u) << start_s;
    EXPECT_NE(found[0].text.find(text), std::string::npos) << start_s << ": " << found[0].text;
  }
}

TEST(SignalBrowser, ListsANewStationSoonAfterItsFirstReversals) {
  // The receiver gives each symbol 0.77 s after it was on the air, and it
  // locks some 30 symbols into a signal: a line about 1.7 s after the first
  // reversals on average, each within 3 s. A receiver whose coherence had to
  // climb out of the noise it was back-filled with took 2.4 s on average.
  struct keyed {
    double hz;
    double start_s;
    unsigned seed;
  };
  const keyed overs[] = {{612.3, 6.0, 21},  {1034.8, 6.4, 22}, {1499.1, 7.1, 23},
                         {1876.6, 6.7, 24}, {2251.2, 8.3, 25}, {2633.9, 6.2, 26}};
  std::string all;
  double sum_s = 0.0;
  for (const keyed& k : overs) {
    const auto audio = band_audio({{k.hz, "cq cq de qx7tol qx7tol pse k", k.start_s}}, 10.0,
                                  k.start_s + 4.0, k.seed);
    dsk::dsp_signal_browser browser(alphabet());
    double listed_s = 4.0;
    for (std::size_t i = 0; i + kSamplesPerSymbol <= audio.size(); i += kSamplesPerSymbol) {
      browser.execute(&audio[i]);
      if (band_view_carrier_near(dsk::band_view_carriers(browser), k.hz)) {
        listed_s = browser.seconds() - k.start_s;
        break;
      }
    }
    EXPECT_LE(listed_s, 3.0) << k.hz << " Hz";
    sum_s += listed_s;
    all += ' ';
    all += std::to_string(listed_s);
  }
  EXPECT_LT(sum_s / static_cast<double>(std::size(overs)), 2.0) << "listed after" << all << " s";
}

TEST(SignalBrowser, ReadsTheWeakerOfTwoFiftyHertzApart) {
  // The weaker station lies on the skirt of the stronger one (6 dB up),
  // which sends all along; it keys later and is read from its call.
  const std::string strong = "cq cq de qx1abc qx1abc pse k " + std::string(40, 'e') + " pse k";
  const std::string weak = "cq cq de qx7tol qx7tol pse k the quick brown fox";
  for (double offset_hz : {-50.0, 52.0}) {
    const auto audio =
        band_audio({{1500.0, strong, 0.5, 2.0f}, {1500.0 + offset_hz, weak, 9.5}}, 12.0, 32.0, 11);
    dsk::dsp_signal_browser browser(alphabet());
    run(browser, audio);
    const auto found = browser.signals();
    const auto it = std::find_if(found.begin(), found.end(), [&](const auto& sig) {
      return std::abs(sig.hz - (1500.0 + offset_hz)) < 0.3;
    });
    ASSERT_NE(it, found.end()) << offset_hz;
    EXPECT_NE(it->text.find(weak), std::string::npos) << offset_hz << ": " << it->text;
  }
}

TEST(SignalBrowser, ReadsAWeakerStationKeyedBesideAStrongerOneSending) {
  // A station keys 48.6 Hz below one 2.6 dB stronger that goes on sending.
  // The average shows the new signal's preamble with its upper line on the
  // neighbour's skirt and puts it about 6 Hz high, near the edge of what a
  // receiver's doubled measure can bring back: started there, a receiver
  // loses the call. The line must be the station's own and read from its
  // first character.
  std::string strong = "cq cq de qx1abc qx1abc pse k ";
  for (int i = 0; i < 8; ++i) strong += "the quick brown fox jumps over the lazy dog 0123456789 ";
  const std::string weak = "cq cq de qx7tol qx7tol pse k the quick brown fox";
  const double weak_hz = 1606.0 - 48.6;
  for (double ebn0_db : {10.3, 11.0}) {
    const auto audio =
        band_audio({{1606.0, strong, 0.0, 1.35f}, {weak_hz, weak, 18.5}}, ebn0_db, 34.5, 68);
    dsk::dsp_signal_browser browser(alphabet());
    run(browser, audio);
    const auto found = browser.signals();
    const auto it = std::find_if(found.begin(), found.end(),
                                 [&](const auto& sig) { return std::abs(sig.hz - weak_hz) < 0.3; });
    ASSERT_NE(it, found.end()) << ebn0_db << " dB";
    EXPECT_NE(it->text.find(weak), std::string::npos) << ebn0_db << " dB: " << it->text;
    for (const auto& sig : found)
      EXPECT_TRUE(std::abs(sig.hz - weak_hz) < 0.3 || std::abs(sig.hz - 1606.0) < 0.3)
          << "a line at " << sig.hz << " Hz";
  }
}

TEST(SignalBrowser, ListsNoPlainCarrier) {
  // A receiver locks on a steady carrier, as on one line of a preamble
  // half the symbol rate beside a station; with no keying it is no signal.
  std::vector<float> audio(std::size_t{30} * dsk::kSampleRate);
  dsk::dsp_modulator m(0.05f);
  m.set_frequency_hz(1317.0);
  for (std::size_t i = 0; i + kSamplesPerSymbol <= audio.size(); i += kSamplesPerSymbol)
    m.execute(dsk::tx_symbol::steady, &audio[i]);
  std::mt19937_64 random(5);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  for (float& v : audio) v += noise(random);
  dsk::dsp_signal_browser browser(alphabet());
  run(browser, audio);
  EXPECT_TRUE(browser.signals().empty());
}

TEST(ChannelReceiver, DigitalSilenceIsNoCarrier) {
  // Every symbol of silence has phase 0, as a carrier exactly on frequency
  // would; a recording's lead-in must not read as one.
  const std::vector<float> silence(std::size_t{40} * dsk::kSampleRate, 0.0f);
  dsk::dsp_channel_receiver rx(alphabet(), 1000.0);
  long locked = 0;
  for (std::size_t i = 0; i + kSamplesPerSymbol <= silence.size(); i += kSamplesPerSymbol) {
    rx.execute_block(&silence[i], kSamplesPerSymbol);
    locked += rx.locked() ? 1 : 0;
  }
  EXPECT_EQ(locked, 0);
  dsk::dsp_signal_browser browser(alphabet());
  run(browser, silence);
  EXPECT_TRUE(browser.signals().empty());
}

TEST(SignalBrowser, NoiseAloneGivesNoSignal) {
  dsk::dsp_signal_browser browser(alphabet());
  long seen = 0;
  for (unsigned seed = 1; seed <= 3; ++seed) {
    const auto audio = band_audio({}, 10.0, 120.0, seed);
    for (std::size_t i = 0; i + kSamplesPerSymbol <= audio.size(); i += kSamplesPerSymbol) {
      browser.execute(&audio[i]);
      seen += static_cast<long>(browser.signals().size());
    }
  }
  EXPECT_EQ(seen, 0);
}

TEST(Spectrum, PutsACarriersPowerOnItsBin) {
  dsk::dsp_spectrum spectrum;
  dsk::dsp_modulator m(0.4f);
  const int bin = 300;
  m.set_frequency_hz(bin * dsk::dsp_spectrum::kBinHz);
  float period[kSamplesPerSymbol];
  for (int i = 0; i < 16; ++i) {
    m.execute(dsk::tx_symbol::steady, period);
    spectrum.execute(period);
  }
  const auto& p = spectrum.power();
  EXPECT_NEAR(p[bin], 0.4 * 0.4 / 2.0, 0.002);
  EXPECT_LT(p[bin + 4], p[bin] * 1e-4);
  EXPECT_LT(p[bin - 4], p[bin] * 1e-4);
}

}  // namespace
