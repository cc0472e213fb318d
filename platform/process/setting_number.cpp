// The one reader of number settings.
#include "platform/process/setting_number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/process/settings.h"

namespace {

// Limits written as the user reads them: 8000, -30, 0.5.
std::string limit_text(double v) {
  char text[32];
  // The buffer holds the shortest text that reads back as the same double, at most 24 characters,
  // so the result code needs no check.
  const auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

std::optional<std::int64_t> parse_whole(std::string_view text) {
  // from_chars takes a minus sign but no plus, so a leading plus is dropped first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // A stop before the end means trailing characters: "12x" stops at the x, "1.5" at the point. The
  // error code covers text without digits and values beyond 64 bits.
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return {};
  return v;
}

std::optional<double> parse_real(std::string_view text) {
  const std::string s(text);  // strtod needs the terminator
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // strtod also accepts "inf" and "nan", and turns "1e999" into infinity; the finite test turns
  // all three away.
  if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(v)) return {};
  return v;
}

bool in_range(double v, const setting_range& range) {
  return v >= range.lo && v <= range.hi;
}

}  // namespace

std::optional<double> setting_number_parse(std::string_view text, const setting_range& range) {
  std::optional<double> v;
  if (range.whole) {
    // The double rounds whole numbers beyond 2^53, which is why whole_setting calls parse_whole
    // itself.
    if (const auto w = parse_whole(text)) v = static_cast<double>(*w);
  } else {
    v = parse_real(text);
  }
  if (!v || !in_range(*v, range)) return {};
  return v;
}

std::string setting_number_message(std::string_view key, std::string_view value,
                                   const setting_range& range) {
  const std::string want =
      !range.want.empty() ? std::string(range.want)
                          : std::string(range.whole ? "a whole number" : "a number") + " from " +
                                limit_text(range.lo) + " to " + limit_text(range.hi);
  return std::string(key) + "=" + std::string(value) + ": " + want;
}

double number_setting(std::string_view key, double fallback, const setting_range& range) {
  const auto text = platform_setting(key);
  // The fallback is returned as given, without a range check.
  if (!text) return fallback;
  const auto v = setting_number_parse(*text, range);
  if (!v) throw std::runtime_error(setting_number_message(key, *text, range));
  return *v;
}

std::int64_t whole_setting(std::string_view key, std::int64_t fallback,
                           const setting_range& range) {
  const auto text = platform_setting(key);
  if (!text) return fallback;
  const auto v = parse_whole(*text);
  if (!v || static_cast<double>(*v) < range.lo || static_cast<double>(*v) > range.hi) {
    // The copy makes the default message say "a whole number" even if the caller left the flag
    // unset; a non-empty want still replaces it.
    setting_range whole = range;
    whole.whole = true;
    throw std::runtime_error(setting_number_message(key, *text, whole));
  }
  return *v;
}
