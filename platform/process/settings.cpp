// Reading the platform settings from TOLAVEN.INI: every line KEY=value, with
// its case kept, read once on first use.
#include "platform/process/settings.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/textfile.h"

namespace {

struct settings_state {
  bool loaded = false;
  std::vector<std::pair<std::string, std::string>> entries;
};

settings_state& state() {
  static settings_state s;
  return s;
}

void load(settings_state& s) {
  s.loaded = true;
  s.entries.clear();
  std::FILE* fp = std::fopen("TOLAVEN.INI", "rb");
  if (!fp) return;
  std::string line;
  for (;;) {
    const int c = text_getc(fp);
    if (c == EOF || c == '\n') {
      if (const auto eq = line.find('='); eq != std::string::npos && eq > 0)
        s.entries.emplace_back(line.substr(0, eq), line.substr(eq + 1));
      line.clear();
      if (c == EOF) break;
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  std::fclose(fp);
}

}  // namespace

std::optional<std::string> platform_setting(std::string_view key) {
  auto& s = state();
  if (!s.loaded) load(s);
  for (auto it = s.entries.rbegin(); it != s.entries.rend(); ++it)
    if (it->first == key) return it->second;
  return std::nullopt;
}

void platform_settings_reset() {
  state().loaded = false;
}
