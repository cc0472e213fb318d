// Code page 437, the PC's character set, as Unicode: the glyph each of the
// 256 screen bytes shows, and the way back for characters typed on a UTF-8
// keyboard.
#pragma once

#include <cstddef>
#include <cstdint>

// The Unicode character that code page 437 byte `byte` shows on screen.
char32_t console_cp437_to_unicode(std::uint8_t byte);

// The code page 437 byte for a typed character `ch`: ASCII as it is, other
// characters by their glyph in 0x80-0xFF, -1 when the code page has none. The
// glyphs of the control codes are not looked up, so typing one never makes a
// control code.
int console_cp437_from_unicode(char32_t ch);

// Writes `ch` as UTF-8 into `out` (room for 4 bytes); returns the length.
std::size_t console_utf8_encode(char32_t ch, char* out);
