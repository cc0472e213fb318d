// Numbers in the platform settings, read one way by every room: a key, the
// range it takes, whole or not, and the message a bad value gets. A bad value
// is an error the program reports before its screen starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What a number setting takes. `want` says it to the user after "KEY=value: ";
// left empty it reads "a number from LO to HI" ("a whole number ..." if whole).
struct setting_range {
  double lo;
  double hi;
  bool whole = false;
  std::string_view want = {};
};

// `text` as a number within `range`; nothing when it is not one (empty, not a
// number, trailing characters, not finite, out of range, a fraction where a
// whole number is wanted). Whole numbers are read exactly as integers.
std::optional<double> setting_number_parse(std::string_view text, const setting_range& range);

// The message for a bad value: "KEY=value: want".
std::string setting_number_message(std::string_view key, std::string_view value,
                                   const setting_range& range);

// The setting `key` read by `range`: `fallback` when the line is absent,
// std::runtime_error with setting_number_message when its value is bad.
double number_setting(std::string_view key, double fallback, const setting_range& range);

// A whole-number setting read exactly (seeds beyond 2^53 keep every digit):
// `fallback` when absent, std::runtime_error when bad. `range.whole` is implied.
std::int64_t whole_setting(std::string_view key, std::int64_t fallback, const setting_range& range);
