// The modem of the software DSK, as the platform settings ask for it:
//   DSKAIR=band|card|wav|symbols   where the audio comes from (default band,
//                                  or wav when WAVIN is given)
//   CAPTURE_DEVICE=, PLAYBACK_DEVICE=  sound card devices by part of their name
//   CARD_RATE=n                    the sound card's rate in samples/s
//   WAVIN=file.wav                 the recording the receiver hears (DSKAIR=wav)
//   WAVOUT=file.wav                the transmitter's output, in any mode
//   PTT=, PTTLINE=, RIG=, ...      the radio's PTT, keyed while the terminal's RTS
//                                  is asserted (station_ptt.h)
//   BAND_SNR=dB, BAND_STATIONS=n, BAND_SEED=n  the simulated band
#include "dsk/modems/modem_factory.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsk/audio/sound_card.h"
#include "dsk/audio/wav.h"
#include "dsk/band/simulator.h"
#include "dsk/modems/audio_modem.h"
#include "dsk/modems/symbol_channel.h"
#include "platform/process/setting_number.h"
#include "platform/process/settings.h"
#include "platform/station/station_ptt.h"

namespace dsk {

namespace {

std::string setting_or(const char* key, const std::string& fallback) {
  return platform_setting(key).value_or(fallback);
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::runtime_error bad_setting(const char* key, const std::string& value, const char* want) {
  return std::runtime_error(std::string(key) + "=" + value + ": " + want);
}

band_simulator::config band_settings() {
  band_simulator::config c;
  c.snr_db = number_setting("BAND_SNR", c.snr_db, {-30.0, 40.0});
  c.stations = static_cast<int>(number_setting(
      "BAND_STATIONS", c.stations, {1.0, static_cast<double>(band_roster().size()), true}));
  c.seed = static_cast<std::uint64_t>(
      whole_setting("BAND_SEED", std::random_device{}(), {0.0, 9.2e18, true, "a whole number"}));
  return c;
}

}  // namespace

std::unique_ptr<modem> make_modem(bool own_ptt_line) {
  // A recording named on its own is what the receiver is meant to hear.
  const bool recording = !setting_or("WAVIN", "").empty();
  const std::string air = lower(setting_or("DSKAIR", recording ? "wav" : "band"));
  if (air == "symbols") return std::make_unique<symbol_channel>();

  audio_modem::parts p;
  if (air == "band") {
    p.source = std::make_unique<band_simulator>(band_settings());
  } else if (air == "card") {
    // 0: 8000 where the card takes it, else the card's own default rate.
    const int rate = static_cast<int>(number_setting("CARD_RATE", 0.0, {8000.0, 192000.0, true}));
    p.source = std::make_unique<card_source>(setting_or("CAPTURE_DEVICE", ""), rate);
    p.speaker = std::make_unique<card_sink>(setting_or("PLAYBACK_DEVICE", ""), rate);
  } else if (air == "wav") {
    const auto in = platform_setting("WAVIN");
    if (!in || in->empty()) throw std::runtime_error("DSKAIR=wav needs WAVIN=file.wav");
    p.source = std::make_unique<wav_source>(*in);
  } else {
    throw bad_setting("DSKAIR", air, "band, card, wav or symbols");
  }
  if (const auto out = platform_setting("WAVOUT"); out && !out->empty())
    p.recorder = std::make_unique<wav_sink>(*out);
  if (own_ptt_line) {
    std::string error;
    p.ptt = station_ptt_from_settings(&error);
    if (!error.empty()) throw std::runtime_error(error);
  }
  return std::make_unique<audio_modem>(std::move(p));
}

void abandon_lost_modem(std::unique_ptr<modem> m) {
  // Never destroyed, and reachable to the end.
  static auto* kept = new std::vector<std::unique_ptr<modem>>;
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  kept->push_back(std::move(m));
}

}  // namespace dsk
