// The audio modem between its source and sinks: echo, the speaker tone, the
// recording of what is sent, and a source or a recording that fails.
#include "dsk/modems/audio_modem.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "dsk/dsp/modulator.h"
#include "platform/process/notice.h"
#include "tests/support/modem_test_support.h"

namespace {

using dsk::audio_status;
using dsk::kSamplesPerSymbol;
using dsk::tx_symbol;

constexpr std::uint16_t kWord1000Hz = 5243;

struct silent_source : dsk::audio_source {
  bool fail = false;
  audio_status read(float* out, int n) override {
    std::fill(out, out + n, 0.0f);
    return fail ? audio_status::failed : audio_status::ok;
  }
  bool paced() const override { return false; }
  std::string fault() const override { return "capture stopped"; }
};

struct kept_sink : dsk::audio_sink {
  std::vector<float>* into;
  int room = -1;  // writes that fit before the disk is full; -1 no end
  int* tries = nullptr;
  explicit kept_sink(std::vector<float>* v, int writes = -1, int* writes_tried = nullptr)
      : into(v), room(writes), tries(writes_tried) {}
  audio_status write(const float* in, int n) override {
    if (tries != nullptr) ++*tries;
    if (room == 0) return audio_status::failed;
    if (room > 0) --room;
    into->insert(into->end(), in, in + n);
    return audio_status::ok;
  }
  std::string fault() const override { return "sent.wav: disk full"; }
};

// Sends `text` through the modem as the board would and reads back what the
// terminal would decode from the phase bytes.
std::string send_and_read(dsk::audio_modem& m, const std::string& text) {
  modem_test::host_receiver host;
  host.correct = false;
  modem_test::varicode_reader reader;
  std::uint8_t phases[dsk::modem::kMaxPhasesPerSymbol];
  auto symbols = modem_test::varicode_symbols(text);
  symbols.resize(symbols.size() + 8, tx_symbol::key_up);
  for (tx_symbol s : symbols) {
    const int n = m.run_symbol(s, phases);
    for (int i = 0; i < n; ++i) reader.take(host.take(phases[i]));
  }
  return reader.text();
}

TEST(AudioModem, WithEchoOnTheReceiverHearsItsOwnTransmitter) {
  for (bool echo : {true, false}) {
    SCOPED_TRACE(echo);
    dsk::audio_modem::parts p;
    p.source = std::make_unique<silent_source>();
    dsk::audio_modem m(std::move(p));
    m.set_rx_frequency(kWord1000Hz);
    m.set_tx_frequency(kWord1000Hz);
    m.set_echo(echo);
    const std::string text = send_and_read(m, "hello de QX7TOL 599\r\n");
    if (echo)
      EXPECT_NE(text.find("hello de QX7TOL 599"), std::string::npos) << text;
    else
      EXPECT_EQ(text.find("hello"), std::string::npos) << text;
  }
}

TEST(AudioModem, SpeakerCarriesTheToneAndTheRecordingOnlyWhatIsSent) {
  std::vector<float> speaker;
  std::vector<float> recorder;
  dsk::audio_modem::parts p;
  p.source = std::make_unique<silent_source>();
  p.speaker = std::make_unique<kept_sink>(&speaker);
  p.recorder = std::make_unique<kept_sink>(&recorder);
  dsk::audio_modem m(std::move(p));
  std::uint8_t phases[dsk::modem::kMaxPhasesPerSymbol];

  m.set_tone(800);
  for (int i = 0; i < 40; ++i) m.run_symbol(tx_symbol::key_up, phases);
  EXPECT_NEAR(modem_test::tone_frequency(speaker.data(), static_cast<int>(speaker.size())), 800.0,
              0.05);
  EXPECT_TRUE(recorder.empty()) << "a tone alone is not sent";

  m.set_tone(0);
  speaker.clear();
  for (int i = 0; i < 10; ++i) m.run_symbol(tx_symbol::key_up, phases);
  for (float v : speaker) ASSERT_EQ(v, 0.0f);

  // A short transmission, then a long key-up: the recording keeps the
  // transmission and a second of what follows, not the rest.
  m.set_tx_frequency(kWord1000Hz);
  for (int i = 0; i < 10; ++i) m.run_symbol(tx_symbol::steady, phases);
  for (int i = 0; i < 200; ++i) m.run_symbol(tx_symbol::key_up, phases);
  EXPECT_EQ(recorder.size(), static_cast<std::size_t>((10 + 1 + 31) * kSamplesPerSymbol));
  EXPECT_NEAR(
      modem_test::tone_frequency(recorder.data() + kSamplesPerSymbol, 8 * kSamplesPerSymbol),
      kWord1000Hz * dsk::kHzPerFrequencyUnit, 0.05);
}

// Transmissions after spells at rest, the frequency changed in between, go
// out sample for sample as from a transmitter whose modulator ran through
// every period: the carrier's phase carries on across the rests.
TEST(AudioModem, ATransmissionAfterARestStartsOnTheCarriersRunningPhase) {
  std::vector<float> recorder;
  dsk::audio_modem::parts p;
  p.source = std::make_unique<silent_source>();
  p.recorder = std::make_unique<kept_sink>(&recorder);
  dsk::audio_modem m(std::move(p));
  dsk::dsp_modulator reference;
  std::vector<float> expected;
  std::array<float, kSamplesPerSymbol> period{};
  int record_left = 0;
  std::uint8_t phases[dsk::modem::kMaxPhasesPerSymbol];
  const auto run = [&](tx_symbol sym, int count, std::uint16_t word) {
    m.set_tx_frequency(word);
    reference.set_frequency_word(word);
    for (int i = 0; i < count; ++i) {
      const bool was_keyed = reference.keyed();
      m.run_symbol(sym, phases);
      reference.execute(sym, period.data());
      if (was_keyed || sym != tx_symbol::key_up) record_left = 32;
      if (record_left > 0) {
        --record_left;
        expected.insert(expected.end(), period.begin(), period.end());
      }
    }
  };
  // Rests of several lengths, the frequency changed during them.
  run(tx_symbol::key_up, 37, kWord1000Hz);
  run(tx_symbol::key_up, 11, 4001);
  run(tx_symbol::reversal, 12, 4001);
  run(tx_symbol::steady, 5, 4001);
  run(tx_symbol::key_up, 90, 4001);
  run(tx_symbol::key_up, 3, 6123);
  run(tx_symbol::steady, 7, 6123);
  run(tx_symbol::key_up, 40, 6123);
  ASSERT_EQ(recorder.size(), static_cast<std::size_t>((12 + 5 + 32 + 7 + 32) * kSamplesPerSymbol));
  EXPECT_EQ(recorder, expected);
}

TEST(AudioModem, AFailingSourceIsReportedAndTheModemGoesOn) {
  dsk::audio_modem::parts p;
  auto source = std::make_unique<silent_source>();
  source->fail = true;
  p.source = std::move(source);
  dsk::audio_modem m(std::move(p));
  m.set_rx_frequency(kWord1000Hz);
  std::uint8_t phases[dsk::modem::kMaxPhasesPerSymbol];
  int total = 0;
  for (int i = 0; i < 100; ++i) total += m.run_symbol(tx_symbol::key_up, phases);
  EXPECT_EQ(m.fault(), "capture stopped");
  // Lost: whoever serves the terminal with it must stop.
  EXPECT_EQ(m.lost(), "capture stopped");
  EXPECT_NEAR(total, 100, 3);
}

TEST(AudioModem, ARecordingThatCannotBeWrittenStopsWithANotice) {
  (void)platform_notice_take();
  std::vector<float> recorder;
  dsk::audio_modem::parts p;
  p.source = std::make_unique<silent_source>();
  int tries = 0;
  p.recorder = std::make_unique<kept_sink>(&recorder, 40, &tries);
  dsk::audio_modem m(std::move(p));
  m.set_rx_frequency(kWord1000Hz);
  m.set_tx_frequency(kWord1000Hz);
  m.set_echo(true);
  m.set_rts(true);
  // The modem goes on sending and hearing itself after the failed write.
  EXPECT_NE(send_and_read(m, "full disk").find("full disk"), std::string::npos);
  EXPECT_EQ(recorder.size(), static_cast<std::size_t>(40 * kSamplesPerSymbol));
  EXPECT_EQ(tries, 41) << "no write after the one that failed";
  EXPECT_EQ(m.fault(), "sent.wav: disk full; the recording stops here");
  EXPECT_EQ(platform_notice_take(), "WAVOUT WRITE FAILED");
  EXPECT_EQ(platform_notice_take(), std::nullopt) << "one notice, not one a symbol";
}

}  // namespace
