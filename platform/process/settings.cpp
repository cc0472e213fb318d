// Reading the platform settings from TOLAVEN.INI, once on first use: of the
// lines KEY=value only those whose key is in the table of platform keys are
// kept, the last one of each key, and a line longer than any setting can be
// is skipped. A file of any size thus costs no more memory than the table.
#include "platform/process/settings.h"

#include <array>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/process/settings_keys.h"
#include "platform/process/textfile.h"

namespace {

constexpr std::size_t kKeyCount = std::size(kPlatformSettingKeys);
// Room for a path of PATH_MAX and its key.
constexpr std::size_t kMaxLineLength = 4200;

struct settings_state {
  bool loaded = false;
  unsigned generation = 0;
  std::array<std::optional<std::string>, kKeyCount> values;
};

settings_state& state() {
  static settings_state s;
  return s;
}

// The index of `key` in the table, or kKeyCount.
std::size_t key_index(std::string_view key) {
  std::size_t i = 0;
  while (i < kKeyCount && kPlatformSettingKeys[i] != key) ++i;
  return i;
}

void take_line(settings_state& s, const std::string& line) {
  const auto eq = line.find('=');
  if (eq == std::string::npos) return;
  const std::size_t i = key_index(std::string_view(line).substr(0, eq));
  if (i < kKeyCount) s.values[i] = line.substr(eq + 1);
}

void load(settings_state& s) {
  s.loaded = true;
  s.values = {};
  std::FILE* fp = open_regular_file("TOLAVEN.INI");
  if (!fp) return;
  std::string line;
  bool too_long = false;
  for (;;) {
    const int c = text_getc(fp);
    if (c == EOF || c == '\n') {
      if (!too_long) take_line(s, line);
      line.clear();
      too_long = false;
      if (c == EOF) break;
    } else if (line.size() < kMaxLineLength) {
      line.push_back(static_cast<char>(c));
    } else {
      too_long = true;
    }
  }
  std::fclose(fp);
}

}  // namespace

std::optional<std::string> platform_setting(std::string_view key) {
  const std::size_t i = key_index(key);
  if (i == kKeyCount)
    throw std::logic_error("platform setting " + std::string(key) +
                           " is not in kPlatformSettingKeys");
  auto& s = state();
  if (!s.loaded) load(s);
  return s.values[i];
}

void platform_settings_reset() {
  state().loaded = false;
  ++state().generation;
}

unsigned platform_settings_generation() {
  return state().generation;
}
