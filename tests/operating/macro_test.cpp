// Canned texts: the file's sections, their fields and actions, and a text
// with an empty field that is not sent.
#include <gtest/gtest.h>

#include "operating/contact.h"
#include "operating/macro_file.h"
#include "operating/operating.h"
#include "platform/process/settings.h"
#include "tests/support/temp_dir.h"

namespace {

// Turns canned texts into steps and checks them as readable strings, first by calling macro_expand
// and macro_file_parse directly, then through operating_send_macro with real files. This helper
// prints expanded steps and drain prints queued ones; in both, a carriage return shows as a
// backslash and an r, and actions show in braces. The last test uses the process's contact,
// settings and step queue, so it resets them before it starts.
std::string shown(const std::vector<macro_step>& steps) {
  std::string out;
  for (const macro_step& s : steps) {
    switch (s.what) {
      case macro_step::character:
        out += s.ch == 13 ? std::string("\\r") : std::string(1, static_cast<char>(s.ch));
        break;
      case macro_step::start_tx:
        out += "{TX}";
        break;
      case macro_step::end_tx:
        out += "{RX}";
        break;
      case macro_step::morse_id:
        out += "{ID}";
        break;
      case macro_step::log:
        out += "{LOG}";
        break;
    }
  }
  return out;
}

// Leaves the QTH, the locator and the radio frequency unset, which the tests of refused texts
// depend on. The accented name shows that expansion folds it to ASCII.
macro_context example() {
  macro_context ctx;
  ctx.fields.fields[static_cast<std::size_t>(contact_field::call)] = "QX7TOL";
  ctx.fields.fields[static_cast<std::size_t>(contact_field::name)] = "Åsa";
  ctx.fields.fields[static_cast<std::size_t>(contact_field::rst_sent)] = "599";
  ctx.mycall = "QZ1TOL";
  ctx.now = 1798146240;  // 2026-12-24 21:04 UTC
  return ctx;
}

TEST(MacroText, FieldsActionsAndLineEnds) {
  struct expansion {
    const char* body;
    double rf_hz;
    const char* steps;
  };
  // A line holding only actions adds no line end, so <TX> on its own gives just {TX}, while 73
  // <ID> ends with one. A doubled < stands for a single one. For <RF>, 14071000 + 1000 = 14072000
  // Hz is shown as 14072.0 kHz.
  const expansion table[] = {
      {"<TX>\nCQ de <MYCALL> pse k\n<RX>\n", 0, "{TX}CQ de QZ1TOL pse k\\r{RX}"},
      {"<call> de <mycall> <<3\n", 0, "QX7TOL de QZ1TOL <3\\r"},
      {"hi <NAME>, ur <SENT>\n", 0, "hi Asa, ur 599\\r"},
      {"  <LOG> <RX>\n", 0, "{LOG}{RX}"},
      {"a\n\n  b\n", 0, "a\\r\\r  b\\r"},
      {"73 <ID>\n", 0, "73 {ID}\\r"},
      {"QRG <RF> kHz\n", 14071000.0 + 1000.0, "QRG 14072.0 kHz\\r"},
      {"<UTC> <DATE>\n", 0, "2104 2026-12-24\\r"},
  };
  for (const expansion& e : table) {
    macro_context ctx = example();
    ctx.rf_hz = e.rf_hz;
    std::vector<macro_step> steps;
    // An empty result means success; otherwise it is the problem in words.
    EXPECT_EQ(macro_expand(e.body, ctx, &steps), "") << e.body;
    EXPECT_EQ(shown(steps), e.steps) << e.body;
  }
}

TEST(MacroText, WhatStopsAText) {
  struct stop {
    const char* body;
    const char* problem;
  };
  // In the first text CALL, MYCALL and NAME are filled, so the empty QTH is the one reported.
  const stop table[] = {
      {"<TX>\n<CALL> de <MYCALL>\nname <NAME> qth <QTH>\n", "needs QTH"},
      {"<RF>\n", "needs RF"},
      {"<LOC>\n", "needs LOC"},
      {"<FOO>\n", "unknown <FOO>"},
      {"1 < 2\n", "a '<' without its '>'"},
  };
  for (const stop& s : table) {
    std::vector<macro_step> steps;
    EXPECT_EQ(macro_expand(s.body, example(), &steps), s.problem) << s.body;
  }
}

TEST(MacroText, Sections) {
  // Section names match without regard to case: the later [cq] replaces the body of [CQ] but keeps
  // its place and spelling, so two texts remain. Lines before the first header and lines starting
  // with # are dropped, and CRLF becomes a plain newline.
  const auto texts = macro_file_parse(
      "# comment\r\nbefore any header\r\n[CQ]\r\nCQ\r\n\r\n\r\n[Ans]\r\n# not text\r\nANS\r\n"
      "[cq]\r\nCQ again\r\n");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].name, "CQ");
  EXPECT_EQ(texts[0].body, "CQ again\n");
  EXPECT_EQ(texts[1].name, "Ans");
  EXPECT_EQ(texts[1].body, "ANS\n");
}

// Reading takes the steps off the queue, so this serves both to discard leftovers and to see what
// was sent. Only the start of transmission has its own mark; the closing <RX> shows as {other}.
std::string drain() {
  std::string out;
  operating_step step;
  while (operating_take_step(&step)) {
    if (step.what == operating_step::character) {
      out += step.ch == 13 ? std::string("\\r") : std::string(1, static_cast<char>(step.ch));
    } else {
      out += step.what == operating_step::start_tx ? "{TX}" : "{other}";
    }
  }
  return out;
}

TEST(MacroText, AnEmptyFieldItNeedsIsNamedAndNothingIsSent) {
  tolaven_test::temp_workdir dir;
  dir.write("TOLAVEN.INI", "MYCALL=QZ1TOL\n");
  dir.write("TOLAVEN.MAC", "[ANS]\n<TX>\n<CALL> <CALL> de <MYCALL> kn\n<RX>\n");
  platform_settings_reset();
  contact_clear_all();
  // Steps left by earlier tests would spoil the count of 0 checked below.
  drain();

  EXPECT_FALSE(operating_send_macro("ans"));
  EXPECT_EQ(operating_message(), "ANS not sent: needs CALL");
  // <TX> stands before the empty field, yet not even that step was queued: the whole text is
  // expanded before anything is sent.
  EXPECT_EQ(operating_steps_waiting(), 0u);
  EXPECT_FALSE(operating_send_macro("QRZ"));
  EXPECT_NE(operating_message().find("no such text"), std::string::npos);

  contact_set(contact_field::call, "QX7TOL");
  EXPECT_TRUE(operating_send_macro("ANS"));
  EXPECT_EQ(drain(), "{TX}QX7TOL QX7TOL de QZ1TOL kn\\r{other}");

  // The file is read again once it changed.
  dir.write("TOLAVEN.MAC", "[CQ]\nCQ\n[73]\n73\n");
  // No settings reset comes between the write and this call, so the new names show that the change
  // to the file itself was noticed. They come in file order.
  EXPECT_EQ(operating_macro_names(), (std::vector<std::string>{"CQ", "73"}));
  contact_clear_all();
  platform_settings_reset();
}

}  // namespace
