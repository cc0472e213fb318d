// The contact's fields and the shapes of the words that fill them.
#include "operating/contact.h"

#include <gtest/gtest.h>

namespace {

// Checks how single words are told apart as callsign, locator or report, then how setting and
// clearing fields changes the contact, and finally how field names are looked up. The contact is
// shared by the whole process, so the test that changes it clears it first and leaves it empty.
TEST(Contact, WordShapes) {
  struct shape {
    const char* word;
    bool call, locator, report;
  };
  // Near misses stand beside the real shapes: K3 has a letter and a digit but is no call, 609 has
  // three digits like 599 but is no report, and ZZ65 is built like JO65 but its letters lie beyond
  // the R where locator fields end.
  const shape table[] = {
      {"QX7TOL", true, false, false},     {"qa1aaa", true, false, false},
      {"DL1ABC/P", true, false, false},   {"9A2XY", true, false, false},
      {"2E0ABC", true, false, false},     {"PA/DL1ABC", true, false, false},
      {"W1AW", true, false, false},       {"599", false, false, true},
      {"73", false, false, false},        {"CQ", false, false, false},
      {"de", false, false, false},        {"KN", false, false, false},
      {"K3", false, false, false},        {"JO65", false, true, false},
      {"KP20le", false, true, false},     {"JO65ab12", false, true, false},
      {"ZZ65", false, false, false},      {"1000", false, false, false},
      {"609", false, false, false},       {"Lindholm", false, false, false},
      {"ABC1DEFGH", false, false, false},
  };
  for (const shape& s : table) {
    // All three checks run on each word, so a word accepted by the wrong one fails too.
    EXPECT_EQ(contact_is_callsign(s.word), s.call) << s.word;
    EXPECT_EQ(contact_is_locator(s.word), s.locator) << s.word;
    EXPECT_EQ(contact_is_report(s.word), s.report) << s.word;
  }
}

TEST(Contact, ANewCallStartsANewContact) {
  contact_clear_all();
  // Setting a call on an empty contact also stamps the start time and stores the call in capitals,
  // which is why the capital form further down counts as the same call.
  contact_set(contact_field::call, "qx7tol");
  const std::time_t started = contact_now().started;
  EXPECT_NE(started, 0);
  EXPECT_EQ(contact_now().get(contact_field::call), "QX7TOL");
  contact_set(contact_field::name, " Arvo ");
  contact_set(contact_field::locator, "kp20LE");
  contact_set(contact_field::comment, "first");
  // A second comment is added after a space, whereas setting the call again with another value
  // replaces it.
  contact_set(contact_field::comment, "second");
  EXPECT_EQ(contact_now().get(contact_field::name), "Arvo");
  EXPECT_EQ(contact_now().get(contact_field::locator), "KP20le");
  EXPECT_EQ(contact_now().get(contact_field::comment), "first second");

  // The same call again keeps the contact; another one clears it.
  contact_set(contact_field::call, "QX7TOL");
  EXPECT_EQ(contact_now().get(contact_field::name), "Arvo");
  contact_set(contact_field::call, "Q4LVN");
  EXPECT_EQ(contact_now().get(contact_field::call), "Q4LVN");
  EXPECT_EQ(contact_now().get(contact_field::name), "");
  EXPECT_EQ(contact_now().get(contact_field::comment), "");

  // Clearing one field leaves the others; clearing the call clears all.
  contact_set(contact_field::name, "Tove");
  contact_set(contact_field::qth, "Lindholm");
  contact_clear(contact_field::name);
  EXPECT_EQ(contact_now().get(contact_field::qth), "Lindholm");
  contact_clear(contact_field::call);
  EXPECT_EQ(contact_now().get(contact_field::qth), "");
  EXPECT_EQ(contact_now().started, 0);
}

TEST(Contact, FieldNames) {
  // Casting the index relies on the fields being numbered from 0 without gaps.
  for (int i = 0; i < kContactFieldCount; ++i) {
    const auto f = static_cast<contact_field>(i);
    EXPECT_EQ(contact_field_named(contact_field_name(f)), f);
  }
  // Lookup ignores case and also takes the log's own name, so gridsquare finds the locator. FREQ
  // is written to the log but is no field of the contact, so it finds nothing.
  EXPECT_EQ(contact_field_named("rst_sent"), contact_field::rst_sent);
  EXPECT_EQ(contact_field_named("gridsquare"), contact_field::locator);
  EXPECT_FALSE(contact_field_named("FREQ"));
}

}  // namespace
