// The code table reader, the Varicode and ASCII decoders, and the shipped
// alphabet.
#include "coding/code_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "coding/decoders.h"
#include "coding/text_mode.h"
#include "system_test_support.h"

using namespace tolaven;
using tolaven_test::received_text;
using tolaven_test::temp_workdir;

namespace {

constexpr int kRev = 128;  // bit decision: a phase reversal
constexpr int kSteady = 0;

// A table of 128 lines where line k is `codes[k]` when given, else a filler:
// "1", k in seven binary digits, "1", whose decoder index is k + 128, clear
// of every short code.
std::string table_with(const std::vector<std::pair<int, std::string>>& lines, int count = 128) {
  std::vector<std::string> rows(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    std::string code = "1";
    for (int b = 6; b >= 0; --b) code += ((k >> b) & 1) ? "1" : "0";
    code += "1";
    rows[static_cast<std::size_t>(k)] = code;
  }
  for (const auto& [k, code] : lines) rows[static_cast<std::size_t>(k)] = code;
  std::string text;
  for (const auto& r : rows) text += r + "\n";
  return text;
}

void load_table(const temp_workdir& dir, const std::string& text) {
  dir.write("TOLAVEN.COD", text);
  init_tables();
}

// The decoder index of an encoder entry: without the closing bit, shifted
// right by one.
std::size_t index_of(std::int16_t entry) {
  unsigned v = static_cast<std::uint16_t>(entry);
  int top = 15;
  while (!(v & (1u << top))) --top;
  return (v & ~(1u << top)) >> 1;
}

void reset_decoders() {
  rxreg = 0;
  vlerror = 0;
  bitcount = 0;
}

void feed_vl(std::initializer_list<int> decisions) {
  for (int d : decisions) vl_decode(d);
}

}  // namespace

TEST(CodeTable, EntryAndIndexOfACode) {
  temp_workdir dir;
  load_table(dir, table_with({{65, "1101"}}));
  EXPECT_EQ(encotab[65], 0x4B);
  EXPECT_EQ(decotab[5], 65);
  EXPECT_EQ(decotab[0x1FF], kMissingCode);

  // no reversal, no reversal, reversal, no reversal, then the two reversals
  // that end the character.
  reset_decoders();
  received_text rx;
  feed_vl({kSteady, kSteady, kRev, kSteady, kRev});
  EXPECT_EQ(rx.text(), "");
  feed_vl({kRev});
  EXPECT_EQ(rx.text(), "A");
}

TEST(CodeTable, MalformedAndShortFiles) {
  temp_workdir dir;
  // Carriage returns are dropped wherever they stand.
  load_table(dir, table_with({{66, "1\r10\r1"}}));
  EXPECT_EQ(encotab[66], 0x4B);

  // An 11-character line: the 11th is taken for the line end and the rest of
  // the line becomes the next character's code.
  load_table(dir, table_with({{70, "10101010101"}, {71, "0111"}}));
  EXPECT_EQ(encotab[70], (4 << 10) | 0b0101010101);
  EXPECT_EQ(encotab[71], 4) << "the rest of line 70, its line feed, is character 71's line";
  EXPECT_EQ(encotab[72], (4 << 4) | 0b1110) << "and every later character shifts by one";

  // A line feed alone gives the empty code, index 0.
  load_table(dir, table_with({{80, ""}}));
  EXPECT_EQ(encotab[80], 4);
  EXPECT_EQ(decotab[0], 80);

  // 127 lines: character 127 shares character 126's code and wins its index.
  load_table(dir, table_with({}, 127));
  EXPECT_EQ(encotab[127], encotab[126]);
  EXPECT_EQ(decotab[index_of(encotab[126])], 127);

  // A last line without a line feed loses its last code character.
  std::string text = table_with({{127, "1011"}});
  text.pop_back();
  load_table(dir, text);
  EXPECT_EQ(encotab[127], (4 << 3) | 0b101);

  // A byte 0x1A ends the file.
  std::string cut = table_with({}, 10) + "\x1A" + table_with({{11, "111"}});
  load_table(dir, cut);
  EXPECT_EQ(encotab[11], encotab[9]);
}

TEST(CodeTable, MissingOrEmptyFileEndsTheProgram) {
  temp_workdir dir;
  EXPECT_EXIT(init_tables(), testing::ExitedWithCode(1), "");
  dir.write("TOLAVEN.COD", "");
  EXPECT_EXIT(init_tables(), testing::ExitedWithCode(1), "");
}

TEST(VaricodeDecoder, IdleErrorsAndMissingCodes) {
  temp_workdir dir;
  load_table(dir, table_with({{65, "1101"}}));
  reset_decoders();
  received_text rx;

  // Continuous reversals are idle.
  for (int i = 0; i < 40; ++i) vl_decode(kRev);
  EXPECT_EQ(rx.text(), "");

  // One steady symbol between reversals: index 0, which no code holds here.
  feed_vl({kSteady, kRev, kRev});
  EXPECT_EQ(rx.text(), std::string(1, static_cast<char>(kMissingCode)));

  // Eleven steady symbols, then two reversals: too long.
  for (int i = 0; i < 11; ++i) vl_decode(kSteady);
  feed_vl({kRev, kRev});
  std::string expected = {static_cast<char>(kMissingCode), static_cast<char>(kBadCharacter)};
  EXPECT_EQ(rx.text(), expected);
  EXPECT_EQ(vlerror, 0);

  // The error is cleared: the next good character decodes.
  feed_vl({kSteady, kSteady, kRev, kSteady, kRev, kRev});
  EXPECT_EQ(rx.text(), expected + "A");
}

TEST(AsciiDecoder, FramesAndIdle) {
  reset_decoders();
  received_text rx;
  for (int i = 0; i < 30; ++i) ascii_decode(kRev);  // mark idle
  EXPECT_EQ(rx.text(), "");
  // 'A' = 0x41: start bit (no reversal), then 1,0,0,0,0,0,1 lowest first,
  // then any symbol.
  for (int d : {kSteady, kRev, kSteady, kSteady, kSteady, kSteady, kSteady, kRev, kSteady}) {
    ascii_decode(d);
  }
  EXPECT_EQ(rx.text(), "A");
  // Nine symbols without reversal show character 0.
  for (int i = 0; i < 9; ++i) ascii_decode(kSteady);
  EXPECT_EQ(rx.text(), std::string("A") + '\0');
}

TEST(TextMode, ToggleClearsTheVaricodeStateOnly) {
  vlcode = 0;
  rxreg = 0x1234;
  vlerror = 1;
  bitcount = 5;
  togglecode();
  EXPECT_NE(vlcode, 0);
  togglecode();
  EXPECT_EQ(vlcode, 0);
  EXPECT_EQ(rxreg, 0);
  EXPECT_EQ(vlerror, 0);
  EXPECT_EQ(bitcount, 5);
}

// The alphabet we ship is the one stations use: every code at most 10 bits,
// starting and ending with 1, no "00" inside, all different; and every
// character comes back through the encoder's word and the decoder.
TEST(ShippedCodeTable, PropertiesAndRoundTrip) {
  const std::string text = tolaven_test::shipped_code_table();
  std::vector<std::string> codes;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      codes.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  ASSERT_EQ(codes.size(), 128u);
  std::set<std::string> seen;
  for (const auto& code : codes) {
    EXPECT_GE(code.size(), 1u);
    EXPECT_LE(code.size(), 10u);
    EXPECT_EQ(code.front(), '1') << code;
    EXPECT_EQ(code.back(), '1') << code;
    EXPECT_EQ(code.find("00"), std::string::npos) << code;
    EXPECT_EQ(code.find_first_not_of("01"), std::string::npos) << code;
    EXPECT_TRUE(seen.insert(code).second) << "duplicate " << code;
  }

  temp_workdir dir;
  load_table(dir, text);
  reset_decoders();
  received_text rx;
  std::string expected;
  for (int c = 0; c < 128; ++c) {
    // The bits of the data word as the DSK sends them: above the control
    // field, below the closing bit; a 0 bit is a reversal.
    const unsigned word = (static_cast<unsigned>(encotab[static_cast<std::size_t>(c)]) << 2) | 3;
    int top = 15;
    while (!(word & (1u << top))) --top;
    for (int b = 2; b < top; ++b) vl_decode((word >> b) & 1 ? kSteady : kRev);
    expected += static_cast<char>(c);
  }
  EXPECT_EQ(rx.text(), expected);
}
