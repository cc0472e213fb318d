// Platform settings: the lines of TOLAVEN.INI of the form KEY=value that the
// terminal's own configuration reader ignores. The platform reads them itself,
// with their case kept, for the keys of settings_keys.h. The file is read
// once, on first use, from the working directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The value of the last line "key=value" for `key` (matched exactly), if any.
// `key` must be one of kPlatformSettingKeys (std::logic_error otherwise).
std::optional<std::string> platform_setting(std::string_view key);

// Forgets what was read, so that the next use reads TOLAVEN.INI again (tests
// that change the working directory or the file).
void platform_settings_reset();

// Counts the resets, so that a reader that keeps a value it took from the
// settings can tell when to take it again.
unsigned platform_settings_generation();
