// A moment in UTC as text, by strftime's `format` ("%Y%m%d", "%H%M").
#pragma once

#include <ctime>
#include <string>

inline std::string utc_text(std::time_t t, const char* format) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, format, &tm);
  return std::string(text, n);
}
