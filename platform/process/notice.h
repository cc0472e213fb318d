// Notices to the operator: a short text about trouble that does not end the
// program, such as a trace or a recording that can no longer be written. Any
// thread may post one; the terminal's thread takes the newest and shows it
// in cells of the screen that the terminal leaves blank.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Posts `text` (upper case, at most kNoticeLength characters are shown); a
// later notice replaces one not yet taken.
void platform_notice(std::string_view text);

// The newest notice posted since the last take, if any.
std::optional<std::string> platform_notice_take();

// Cells a notice may fill.
constexpr int kNoticeLength = 25;
