// The contact in progress: the other station's call, name, QTH, locator, the
// reports, a comment, and when it started. One contact at a time, on the
// main loop's thread (clicks and the control socket are served there).
#pragma once

#include <array>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

enum class contact_field { call, name, qth, locator, rst_sent, rst_rcvd, comment };
inline constexpr int kContactFieldCount = 7;

struct contact {
  std::array<std::string, kContactFieldCount> fields;  // UTF-8
  std::time_t started = 0;                             // when the call was set; 0 without a call
  // From the log, for the call: contacts before this one, and the last one's
  // date and time ("YYYYMMDD HHMM"); empty when there were none.
  int worked_before = 0;
  std::string last_worked;

  const std::string& get(contact_field f) const { return fields[static_cast<std::size_t>(f)]; }
};

// The field's name as the bar, the canned texts and the socket say it
// ("CALL", "NAME", "QTH", "LOC", "SENT", "RCVD", "NOTE").
std::string_view contact_field_name(contact_field f);
// The field named `name` (any case; "RST_SENT"-style aliases too).
std::optional<contact_field> contact_field_named(std::string_view name);

// The contact now; changes with every set or clear.
const contact& contact_now();
unsigned long contact_generation();

// Sets a field. A call different from the one there starts a new contact:
// every other field is cleared, the start time is now and the log is looked
// up for the call. The comment collects words: a new one is added after a
// space. Surrounding blanks are dropped; an empty value clears the field.
void contact_set(contact_field f, std::string_view value);
void contact_clear(contact_field f);
void contact_clear_all();

// A word shaped like a callsign: letters and digits (a '/' between parts),
// 3 to 12 characters, at least one digit and one letter, a letter or digit
// prefix then a digit and a letter after it ("QX7TOL", "DL1ABC/P", "9A2XY");
// never a word shaped like a locator.
bool contact_is_callsign(std::string_view word);
// A Maidenhead locator of 4, 6 or 8 characters ("JO65", "KP20le").
bool contact_is_locator(std::string_view word);
// A report of this mode's kind: three digits R 1-5, S 1-9, T 1-9 ("599").
bool contact_is_report(std::string_view word);
