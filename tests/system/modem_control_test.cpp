// The command protocol, frequency control, transmit control and the Morse
// identification, as bytes on the line and fields on the screen.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "coding/code_table.h"
#include "coding/morse.h"
#include "coding/text_mode.h"
#include "core/config.h"
#include "line_fixture.h"
#include "link/serial.h"
#include "modem/frequency.h"
#include "modem/protocol.h"
#include "modem/transmit.h"
#include "platform/console/access.h"
#include "platform/uart/ports.h"
#include "system_test_support.h"
#include "ui/screen.h"

using namespace tolaven;
using namespace tolaven_test;

namespace {

// Checks the modem's command layer by the bytes it sends on a scripted serial line, the global
// flags it changes and the text it puts on the screen. The modem functions share their state
// through globals such as freq, txon and ptton, so the fixture sets these before each test. The
// port is opened before the log is cleared, which keeps its set-up out of the byte comparisons.
// Steps within a test build on the state left by earlier ones.
class ModemControlTest : public LineTest {
 protected:
  void SetUp() override {
    LineTest::SetUp();
    dtrinvert = rtsinvert = 0;
    initcom(1556, 1);
    line->clear_log();
    dsp_buf_full = 0;
    dsp_buf_empty = -1;
    txon = 0;
    ptton = 0;
    vlcode = 0;
    freq = txfreq = 1000.0;
    txtrack = 0;
    txwin = {1, 20, 80, 21, 1, 1};
  }
};

}  // namespace

TEST_F(ModemControlTest, CommandBytes) {
  senddata(0xFFFE);
  senddata(0x0008);
  // The argument counts only as zero or non-zero: 1 and -1 both go out as 0xFF.
  setbuffernotify(1);
  setbuffernotify(-1);
  setbuffernotify(0);
  setecho(0xFF);
  EXPECT_EQ(sent(), (bytes{0x44, 0xFF, 0xFE, 0x44, 0x00, 0x08, 0x42, 0xFF, 0x42, 0xFF, 0x42, 0x00,
                           0x45, 0xFF}));
  EXPECT_EQ(dsp_buf_empty, 0);
}

TEST_F(ModemControlTest, StatusBytes) {
  read_dsp_status(0x01);
  read_dsp_status(0xF9);  // bit 1 clear: no report
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(dsp_buf_empty, -1);

  // Cleared by hand so that the check after the full report can tell an untouched flag from one
  // set to -1.
  dsp_buf_empty = 0;
  read_dsp_status(0x07);
  EXPECT_EQ(dsp_buf_full, -1);
  EXPECT_EQ(dsp_buf_empty, 0) << "a full report leaves the empty flag";
  EXPECT_EQ(screen_cells(50, 25, 12), "BUFFER FULL!");
  read_dsp_status(0x07);
  EXPECT_EQ(sent(), (bytes{0x42, 0xFF, 0x42, 0xFF}));

  line->clear_log();
  read_dsp_status(0xFB);  // bits 3-7 set, bit 2 clear: an empty report
  EXPECT_EQ(dsp_buf_full, 0);
  EXPECT_EQ(dsp_buf_empty, -1);
  EXPECT_EQ(screen_cells(50, 25, 12), std::string(12, ' '));
  read_dsp_status(0x03);
  EXPECT_EQ(sent(), (bytes{0x42, 0x00, 0x42, 0x00}));
}

TEST_F(ModemControlTest, FrequencyWords) {
  // The words follow hz * 65536 / 12500 with a half added, the fraction cut toward zero and the
  // result taken modulo 65536. 1000 Hz gives 5242.88, hence 5243 or 0x147B. For -1 Hz, -5.24 plus
  // 0.5 is -4.74, cut to -4 or 0xFFFC, where rounding to the nearest would give 0xFFFB.
  struct {
    double hz;
    std::uint16_t word;
  } cases[] = {{1000.0, 0x147B},  {1001.0, 0x1480}, {999.0, 0x1476},
               {0.0, 0x0000},     {0.1, 0x0001},    {12499.9, 0xFFFF},
               {12500.0, 0x0000}, {-1.0, 0xFFFC},   {25000.0 + 1000.0, 0x147B},
               {1e30, 0x0000}};
  for (const auto& c : cases) EXPECT_EQ(frequency_word(c.hz), c.word) << c.hz;
}

TEST_F(ModemControlTest, SetfreqAndTracking) {
  // The argument is a step added to freq, so 0.0 resends the current 1000 Hz and 1.0 moves it to
  // 1001 Hz.
  setfreq(0.0);
  setfreq(1.0);
  EXPECT_EQ(sent(), (bytes{0x46, 0x14, 0x7B, 0x46, 0x14, 0x80}));
  EXPECT_EQ(screen_cells(5, 23, 18), "Rx freq= 1001.0 Hz");
  EXPECT_EQ(screen_cells(5, 24, 18), "Tx freq= 1000.0 Hz");
  EXPECT_EQ(screen_cells(24, 24, 5), "Fix  ");

  line->clear_log();
  // Switching tracking on copies the receive frequency to txfreq and sends 0x4E alone; switching
  // it off further down sends nothing.
  toggletxtrack();
  EXPECT_EQ(sent(), (bytes{0x4E}));
  EXPECT_EQ(screen_cells(5, 24, 18), "Tx freq= 1001.0 Hz");
  EXPECT_EQ(screen_cells(24, 24, 5), "Track");

  line->clear_log();
  setfreq(-2.0);
  EXPECT_EQ(sent(), (bytes{0x46, 0x14, 0x76, 0x4E}));
  EXPECT_EQ(txfreq, 999.0);

  line->clear_log();
  toggletxtrack();
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(screen_cells(24, 24, 5), "Fix  ");

  freq = 50.0;
  showfreq();
  EXPECT_EQ(screen_cells(5, 23, 18), "Rx freq=   50.0 Hz");
}

TEST_F(ModemControlTest, PttRegisterValues) {
  // Bit 0x02 is RTS, which keys the transmitter, and bit 0x01 is DTR, which must stay set through
  // both writes. With rtsinvert the keyed level has RTS clear, hence 0x03 to 0x01 and back.
  struct {
    int invert;
    std::uint8_t before;
    std::uint8_t keyed;
    std::uint8_t released;
  } cases[] = {{0, 0x01, 0x03, 0x01}, {1, 0x03, 0x01, 0x03}};
  for (const auto& c : cases) {
    rtsinvert = static_cast<std::int16_t>(c.invert);
    outportb(base + kRegModemControl, c.before);
    line->clear_log();
    ptt_on();
    EXPECT_EQ(ptton, -1);
    EXPECT_EQ(screen_cells(50, 23, 6), "PTT ON");
    ptt_off();
    EXPECT_EQ(ptton, 0);
    EXPECT_EQ(screen_cells(50, 23, 6), "      ");
    EXPECT_EQ(writes_to(kRegModemControl), (bytes{c.keyed, c.released})) << c.invert;
  }
}

TEST_F(ModemControlTest, TransmissionStartEndAndCharacters) {
  temp_workdir dir;
  dir.write("TOLAVEN.COD", shipped_code_table());
  init_tables();

  sendchar('a');  // transmission off: dropped
  EXPECT_TRUE(sent().empty());

  for (int mode : {0, 1}) {
    vlcode = static_cast<std::int16_t>(mode);
    line->clear_log();
    toggletx();
    EXPECT_EQ(txon, 1);
    EXPECT_EQ(ptton, -1);
    EXPECT_EQ(screen_cells(30, 23, 12), "TRANSMITTING");
    sendchar('A');
    sendchar(128);
    sendchar(255);
    sendchar(127);
    toggletx();
    EXPECT_EQ(txon, 0);
    EXPECT_EQ(ptton, -1) << "PTT stays keyed until the empty report";
    EXPECT_EQ(screen_cells(30, 23, 12), std::string(12, ' '));
    // In mode 0 the word is the code shifted left by 3 and combined with 0x0C02: 0x41 << 3 is
    // 0x0208, giving 0x0E0A. In mode 1 it is the encotab entry shifted left by 2 with the low two
    // bits set.
    const unsigned a = mode ? (static_cast<unsigned>(encotab['A']) << 2 | 3) : 0x0E0A;
    const unsigned del =
        mode ? (static_cast<unsigned>(encotab[127]) << 2 | 3) : (127u << 3 | 0x0C02);
    const std::vector<unsigned> preamble = mode ? std::vector<unsigned>{0x8003, 0x8003, 0x0103}
                                                : std::vector<unsigned>{0xFFFE, 0xFFFE, 0x01FE};
    std::vector<unsigned> expected = preamble;
    for (unsigned w : {a, del, 0xFFFFu, 0xFFFFu, 0x01FFu, 0x0009u}) expected.push_back(w);
    EXPECT_EQ(data_words(sent()), expected);
    const auto s = sent();
    EXPECT_EQ(bytes(s.end() - 2, s.end()), (bytes{0x42, 0xFF}));
    // No empty report arrives here to release the PTT, so it is released by hand before the next
    // pass.
    ptt_off();
  }
  // What was sent is echoed in the transmit window; the dropped codes are not.
  EXPECT_EQ(screen_cells(1, 20, 4),
            "A\x7F"
            "A\x7F");
}

TEST_F(ModemControlTest, MorseWords) {
  auto words_of = [this](const char* text) {
    line->clear_log();
    // The cast keeps 0x80 and 0xFF from becoming negative where char is signed.
    for (const char* p = text; *p; ++p) send_cw_char(static_cast<unsigned char>(*p));
    return data_words(sent());
  };
  using v = std::vector<unsigned>;
  // A dot is 0x001B and a dash 0x01FB, each followed by 0x0011; the pair 0x0041, 0x0011 closes the
  // character.
  EXPECT_EQ(words_of("E"), (v{0x001B, 0x0011, 0x0041, 0x0011}));
  EXPECT_EQ(words_of("T"), (v{0x01FB, 0x0011, 0x0041, 0x0011}));
  EXPECT_EQ(words_of("k"), (v{0x01FB, 0x0011, 0x001B, 0x0011, 0x01FB, 0x0011, 0x0041, 0x0011}));
  EXPECT_EQ(words_of("!"), (v{0x001B, 0x0011, 0x001B, 0x0011, 0x001B, 0x0011, 0x01FB, 0x0011,
                              0x001B, 0x0011, 0x0041, 0x0011}));
  EXPECT_EQ(words_of("  "), (v{0x8001, 0x8001}));
  EXPECT_TRUE(words_of("#@;=[_~\t\x80\xFF").empty());

  // The table starts at '!' (0x21). Bits are read from the top, 0 for a dot and 1 for a dash, and
  // the last 1 marks the end: 'A' is 0, 1 and the marker, 0110 0000 or 0x60. An entry of 0 has no
  // marker and means the character has no code.
  EXPECT_EQ(cwtab['A' - 0x21], 0x60);
  EXPECT_EQ(cwtab['5' - 0x21], 0x04);
  EXPECT_EQ(cwtab[')' - 0x21], 0xB6);
  EXPECT_EQ(cwtab[',' - 0x21], 0xCE);
  EXPECT_EQ(cwtab['Q' - 0x21], 0xD8);  // --.-
  EXPECT_EQ(cwtab['0' - 0x21], 0xFC);  // -----
  EXPECT_EQ(cwtab['#' - 0x21], 0);
}

TEST_F(ModemControlTest, MorseIdentification) {
  temp_workdir dir;
  dir.write("TOLAVEN.COD", shipped_code_table());
  init_tables();
  const std::vector<unsigned> tail = {0xFFFF, 0xFFFF, 0x01FF, 0x0009, 0x8001};

  // Not transmitting: no announcement, PTT untouched, the tail and the
  // Morse words queued all the same.
  cwident("");
  const auto idle = sent();
  EXPECT_EQ(data_words(idle), tail);
  EXPECT_EQ(bytes(idle.end() - 2, idle.end()), (bytes{0x42, 0xFF}));
  EXPECT_EQ(ptton, 0);

  // Transmitting in ASCII: the announcement as text words, then the rest.
  txon = 1;
  ptton = -1;
  dsp_buf_full = -1;
  line->clear_log();
  cwident("NO ID SET");
  const auto words = data_words(sent());
  ASSERT_GT(words.size(), 11u);
  EXPECT_EQ(words[0], (0x0Du << 3) | 0x0C02);
  EXPECT_EQ(words[1], (static_cast<unsigned>('+') << 3) | 0x0C02);
  EXPECT_EQ(std::vector<unsigned>(words.begin() + 6, words.begin() + 11), tail);
  // N O space I D space S E T: the word spaces fall where the text has them.
  int spaces = 0;
  // Counting starts after the six announcement words and the five of the tail, because the tail
  // has a 0x8001 of its own.
  for (std::size_t i = 11; i < words.size(); ++i) spaces += words[i] == 0x8001;
  EXPECT_EQ(spaces, 2);
  EXPECT_EQ(txon, 0);
  EXPECT_EQ(ptton, -1);
  EXPECT_EQ(screen_cells(30, 23, 12), std::string(12, ' '));
}
