// The key decoder: escape sequences of xterm and the Linux console to PC key
// codes, the lone-ESC timer, plain bytes, UTF-8, and random input.
#include "platform/console/key_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

constexpr long kLater = key_decoder::kEscapeTimeoutMs + 1;

// Feeds `bytes` all at time 0, then lets the ESC timer run out.
std::vector<int> decode(const std::string& bytes) {
  key_decoder decoder;
  std::vector<int> codes;
  auto take = [&](const key_codes& out) {
    for (int i = 0; i < out.count; ++i) codes.push_back(out.code[i]);
  };
  for (const char c : bytes) {
    key_codes out;
    decoder.feed(static_cast<std::uint8_t>(c), 0, out);
    take(out);
  }
  key_codes out;
  decoder.expire(kLater, out);
  take(out);
  EXPECT_TRUE(decoder.idle());
  return codes;
}

std::vector<int> ext(int scan) {
  return {0, scan};
}

TEST(KeyDecoder, FunctionAndCursorKeysInEveryForm) {
  struct row {
    const char* bytes;
    int scan;
  };
  const row rows[] = {
      // F1-F4: xterm SS3, xterm with modifiers, VT220, Linux console.
      {"\x1bOP", 0x3B},
      {"\x1bOQ", 0x3C},
      {"\x1bOR", 0x3D},
      {"\x1bOS", 0x3E},
      {"\x1b[1;2P", 0x3B},
      {"\x1b[1;5S", 0x3E},
      {"\x1bO2Q", 0x3C},
      {"\x1b[11~", 0x3B},
      {"\x1b[12~", 0x3C},
      {"\x1b[13~", 0x3D},
      {"\x1b[14~", 0x3E},
      {"\x1b[[A", 0x3B},
      {"\x1b[[B", 0x3C},
      {"\x1b[[C", 0x3D},
      {"\x1b[[D", 0x3E},
      {"\x1b[[E", 0x3F},
      // F5-F12.
      {"\x1b[15~", 0x3F},
      {"\x1b[17~", 0x40},
      {"\x1b[18~", 0x41},
      {"\x1b[19~", 0x42},
      {"\x1b[20~", 0x43},
      {"\x1b[21~", 0x44},
      {"\x1b[23~", 0x85},
      {"\x1b[24~", 0x86},
      {"\x1b[15;2~", 0x3F},
      {"\x1b[21;5~", 0x44},
      // Arrows, normal and application mode, with modifiers.
      {"\x1b[A", 0x48},
      {"\x1b[B", 0x50},
      {"\x1b[C", 0x4D},
      {"\x1b[D", 0x4B},
      {"\x1bOA", 0x48},
      {"\x1bOB", 0x50},
      {"\x1bOC", 0x4D},
      {"\x1bOD", 0x4B},
      {"\x1b[1;5A", 0x48},
      // Home, End, PgUp, PgDn, Insert, Delete.
      {"\x1b[H", 0x47},
      {"\x1b[F", 0x4F},
      {"\x1bOH", 0x47},
      {"\x1bOF", 0x4F},
      {"\x1b[1~", 0x47},
      {"\x1b[4~", 0x4F},
      {"\x1b[7~", 0x47},
      {"\x1b[8~", 0x4F},
      {"\x1b[5~", 0x49},
      {"\x1b[6~", 0x51},
      {"\x1b[2~", 0x52},
      {"\x1b[3~", 0x53},
      {"\x1b[5;3~", 0x49},
      {"\x1b[3$", 0x53},
      {"\x1b[Z", 0x0F},
  };
  for (const row& r : rows) {
    EXPECT_EQ(decode(r.bytes), ext(r.scan)) << "sequence ESC" << (r.bytes + 1);
  }
}

TEST(KeyDecoder, PlainBytes) {
  EXPECT_EQ(decode("aZ9 "), (std::vector<int>{'a', 'Z', '9', ' '}));
  EXPECT_EQ(decode("\r\n"), (std::vector<int>{13, 13}));
  EXPECT_EQ(decode("\x7f\b"), (std::vector<int>{8, 8}));
  EXPECT_EQ(decode("\t\x01\x1a"), (std::vector<int>{9, 1, 26}));
  EXPECT_EQ(decode(std::string(1, '\0')), ext(0x03));  // Ctrl-@ is never a bare 0
  // UTF-8 characters become their code page 437 bytes; others are dropped.
  EXPECT_EQ(decode("\xc3\xa9\xce\xb1\xe2\x82\xac!"), (std::vector<int>{0x82, 0xE0, '!'}));
  EXPECT_EQ(decode("\xff\x80x"), (std::vector<int>{'x'}));
  EXPECT_EQ(decode("\xc3x"), (std::vector<int>{'x'}));  // cut-off character
}

TEST(KeyDecoder, EscapeAloneAndFollowedByKeys) {
  EXPECT_EQ(decode("\x1b"), (std::vector<int>{27}));
  EXPECT_EQ(decode("\x1bx"), (std::vector<int>{27, 'x'}));
  EXPECT_EQ(decode("\x1b\x1b"), (std::vector<int>{27, 27}));
  EXPECT_EQ(decode("\x1b\r"), (std::vector<int>{27, 13}));
  EXPECT_EQ(decode("\x1b\x1b[A"), (std::vector<int>{27, 0, 0x48}));
  // ESC then '[' or 'O' typed by hand: both keys once the time is up.
  EXPECT_EQ(decode("\x1b["), (std::vector<int>{27, '['}));
  EXPECT_EQ(decode("\x1bO"), (std::vector<int>{27, 'O'}));
  // An unfinished longer sequence is dropped whole.
  EXPECT_EQ(decode("\x1b[1;"), std::vector<int>{});
}

TEST(KeyDecoder, LoneEscapeWaitsForItsTimeout) {
  key_decoder decoder;
  key_codes out;
  EXPECT_EQ(decoder.wait_ms(0), -1);
  decoder.feed(0x1b, 1000, out);
  EXPECT_EQ(out.count, 0);
  EXPECT_EQ(decoder.wait_ms(1000), key_decoder::kEscapeTimeoutMs);
  EXPECT_EQ(decoder.wait_ms(1030), key_decoder::kEscapeTimeoutMs - 30);
  decoder.expire(1000 + key_decoder::kEscapeTimeoutMs - 1, out);
  EXPECT_EQ(out.count, 0);
  decoder.expire(1000 + key_decoder::kEscapeTimeoutMs, out);
  ASSERT_EQ(out.count, 1);
  EXPECT_EQ(out.code[0], 27);
  EXPECT_EQ(decoder.wait_ms(2000), -1);

  // A sequence whose bytes come within the timeout of each other is one key,
  // however long it takes in all.
  key_codes seq;
  long t = 5000;
  for (const char c : std::string("\x1b[21~")) {
    decoder.feed(static_cast<std::uint8_t>(c), t, seq);
    t += key_decoder::kEscapeTimeoutMs - 1;
  }
  ASSERT_EQ(seq.count, 2);
  EXPECT_EQ(seq.code[1], 0x44);

  // A byte after the timeout finds the ESC resolved first: the rest are
  // plain keys.
  key_codes late;
  decoder.feed(0x1b, 9000, late);
  decoder.feed('[', 9000 + key_decoder::kEscapeTimeoutMs, late);
  decoder.feed('A', 9000 + key_decoder::kEscapeTimeoutMs, late);
  ASSERT_EQ(late.count, 3);
  EXPECT_EQ(late.code[0], 27);
  EXPECT_EQ(late.code[1], '[');
  EXPECT_EQ(late.code[2], 'A');
}

TEST(KeyDecoder, UnknownSequencesAreDroppedWhole) {
  EXPECT_EQ(decode("\x1b[99~q"), (std::vector<int>{'q'}));
  EXPECT_EQ(decode("\x1b[?1;2cq"), (std::vector<int>{'q'}));
  EXPECT_EQ(decode("\x1b[[Zq"), (std::vector<int>{'q'}));
  EXPECT_EQ(decode("\x1bOzq"), (std::vector<int>{'q'}));
  // A control byte inside a sequence ends it and counts as a key.
  EXPECT_EQ(decode("\x1b[1\rq"), (std::vector<int>{13, 'q'}));
  // An absurdly long parameter string is given up, not waited on.
  EXPECT_EQ(decode("\x1b[" + std::string(40, '1') + "~q"), (std::vector<int>{'q'}));
  EXPECT_EQ(decode("\x1b[" + std::string(40, '1') + "\x1bOP"), ext(0x3B));
}

TEST(KeyDecoder, RandomBytesNeverLeaveItStuck) {
  std::mt19937 random(20240613);
  std::uniform_int_distribution<int> any_byte(0, 255);
  std::uniform_int_distribution<int> pick(0, 9);
  std::uniform_int_distribution<int> gap(0, 80);
  key_decoder decoder;
  long now = 0;
  long codes = 0;
  for (int round = 0; round < 2000; ++round) {
    for (int i = 0; i < 64; ++i) {
      // Lean towards the bytes that make sequences, to reach deep states.
      int byte = any_byte(random);
      const int p = pick(random);
      if (p < 2) byte = 0x1b;
      if (p == 2) byte = '[';
      if (p == 3) byte = '0' + pick(random);
      if (p == 4) byte = ';';
      now += gap(random) < 70 ? 0 : gap(random);
      key_codes out;
      decoder.feed(static_cast<std::uint8_t>(byte), now, out);
      ASSERT_LE(out.count, key_codes::kCapacity);
      for (int k = 0; k < out.count; ++k) {
        ASSERT_GE(out.code[k], 0);
        ASSERT_LE(out.code[k], 255);
        // A 0 is always followed by its scan code in the same step.
        if (out.code[k] == 0) {
          ASSERT_LT(k + 1, out.count);
          ++k;
        }
      }
      codes += out.count;
      const long wait = decoder.wait_ms(now);
      ASSERT_LE(wait, key_decoder::kEscapeTimeoutMs);
      ASSERT_EQ(wait < 0, decoder.idle());
    }
    // Whatever came before, once the timer has run out the decoder is idle
    // and reads a key sequence correctly again.
    now += kLater;
    key_codes flushed;
    decoder.expire(now, flushed);
    ASSERT_TRUE(decoder.idle());
    key_codes up;
    for (const char c : std::string("\x1b[A")) decoder.feed(static_cast<std::uint8_t>(c), now, up);
    ASSERT_EQ(up.count, 2);
    ASSERT_EQ(up.code[1], 0x48);
  }
  EXPECT_GT(codes, 0);
}

}  // namespace
