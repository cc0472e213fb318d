// The configuration file TOLAVEN.INI: every setting of the terminal, read
// once at start-up, each value checked against its range.
#pragma once

#include <array>
#include <cstdint>

namespace tolaven {

// Settings owned here; written only by readconfig.
extern std::int16_t rtsinvert;        // 1 inverts the RTS (PTT) line
extern std::int16_t dtrinvert;        // 1 inverts the DTR line
extern std::int16_t usecolour;        // colour text mode (non-zero) or monochrome
extern std::int16_t fgcol;            // text colour 0-15
extern std::int16_t bgcol;            // background colour 0-7
extern std::uint16_t loadbaud;        // serial speed while loading the DSK, bit/s
extern std::array<char, 40> cwidmsg;  // text of the Morse identification

void readconfig();
void setport();
void setcode(char c);
void checkrtsinvert();
void checkdtrinvert();
void configecho();
void checkcolour();
void checkloadbaud();
void checkfgcol();
void checkbgcol();

}  // namespace tolaven
