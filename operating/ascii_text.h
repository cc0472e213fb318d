// Text for places that hold ASCII only (the characters a transmission can
// send, an ADI file's string fields): UTF-8 in, printable ASCII out. A Latin
// letter with a mark loses the mark ("é" to "e", "Å" to "A", "ß" to "ss",
// "Æ" to "AE"); any other character beyond ASCII, and a byte that is not
// UTF-8, becomes "?". Control characters become a space.
#pragma once

#include <string>
#include <string_view>

std::string ascii_text(std::string_view utf8);

// `s` with its ASCII letters in capitals.
std::string ascii_upper(std::string_view s);
