// The configuration reader.
//
// The file is read in pieces of at most 39 characters (a longer line becomes
// several pieces), each upper-cased and tried against the settings in a fixed
// order; the first pattern whose key matches at the start of the piece and
// whose value converts stores the value and checks it. Everything else is
// ignored, which is how comments are written.
#include "core/config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "coding/text_mode.h"
#include "link/serial.h"
#include "modem/frequency.h"
#include "platform/process/textfile.h"
#include "ui/switches.h"

namespace tolaven {

std::int16_t rtsinvert = 0;
std::int16_t dtrinvert = 0;
std::int16_t usecolour = -1;
std::int16_t fgcol = 14;
std::int16_t bgcol = 1;
std::uint16_t loadbaud = 57600;
std::array<char, 40> cwidmsg = {"NO ID SET"};

namespace {

constexpr int kPieceSize = 40;  // 39 characters and the terminator

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The text after `key` when the piece begins with it, else nullptr.
const char* config_after_key(const char* piece, std::string_view key) {
  return std::strncmp(piece, key.data(), key.size()) == 0 ? piece + key.size() : nullptr;
}

// "%d": blanks, an optional sign, at least one digit. The value is kept whole
// (saturated far beyond every range) so that it is checked as written.
bool config_scan_int(const char* s, long long* value) {
  while (is_blank(*s)) ++s;
  const char* digits = (*s == '+' || *s == '-') ? s + 1 : s;
  if (!is_digit(*digits)) return false;
  *value = std::strtoll(s, nullptr, 10);
  return true;
}

// "%f": blanks, then a decimal number with optional sign, fraction and
// exponent, converted in single precision. Only decimal notation is taken:
// a frequency of "INF", "NAN" or a hexadecimal float fits no pattern.
bool config_scan_float(const char* s, float* value) {
  while (is_blank(*s)) ++s;
  const char* p = s;
  if (*p == '+' || *p == '-') ++p;
  int mantissa_digits = 0;
  while (is_digit(*p)) ++p, ++mantissa_digits;
  if (*p == '.') {
    ++p;
    while (is_digit(*p)) ++p, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return false;
  if (*p == 'E' || *p == 'e') {
    const char* e = p + 1;
    if (*e == '+' || *e == '-') ++e;
    if (is_digit(*e)) {
      while (is_digit(*e)) ++e;
      p = e;
    }
  }
  char number[kPieceSize] = {};
  std::memcpy(number, s, static_cast<std::size_t>(p - s));
  *value = std::strtof(number, nullptr);
  return true;
}

[[noreturn]] void config_fail(const char* message) {
  std::printf("%s", message);
  std::exit(1);
}

// The number of the setting being read, as written in the file. The checks
// test it rather than the narrowed value stored, so that LOADBAUD=70000 fails
// instead of passing as 4464.
long long written = 0;

// Tries the integer setting `key` on the piece: stores the value and checks it.
template <typename T>
bool config_int_setting(const char* piece, std::string_view key, T* target, void (*check)()) {
  const char* value_text = config_after_key(piece, key);
  if (value_text == nullptr || !config_scan_int(value_text, &written)) return false;
  *target = static_cast<T>(written);
  check();
  return true;
}

void config_piece(const char* piece) {
  if (const char* v = config_after_key(piece, "PORT="); v && config_scan_int(v, &written)) {
    base = static_cast<int>(written);
    setport();
    return;
  }
  if (const char* v = config_after_key(piece, "ID=\"")) {
    std::size_t n = 0;
    while (v[n] != '\0' && v[n] != '"' && n + 1 < cwidmsg.size()) ++n;
    std::memcpy(cwidmsg.data(), v, n);
    cwidmsg[n] = '\0';
    return;
  }
  if (const char* v = config_after_key(piece, "CODE="); v && *v != '\0') {
    setcode(*v);
    return;
  }
  float f = 0;
  if (const char* v = config_after_key(piece, "FREQ="); v && config_scan_float(v, &f)) {
    freq = txfreq = tonefreq = static_cast<double>(f);
    return;
  }
  if (config_int_setting(piece, "RTSINVERT=", &rtsinvert, checkrtsinvert)) return;
  if (config_int_setting(piece, "DTRINVERT=", &dtrinvert, checkdtrinvert)) return;
  if (config_int_setting(piece, "ECHO=", &echo, configecho)) return;
  if (config_int_setting(piece, "COLOUR=", &usecolour, checkcolour)) return;
  if (config_int_setting(piece, "LOADBAUD=", &loadbaud, checkloadbaud)) return;
  if (config_int_setting(piece, "TEXTCOL=", &fgcol, checkfgcol)) return;
  config_int_setting(piece, "BACKCOL=", &bgcol, checkbgcol);
}

}  // namespace

void readconfig() {
  // A directory or a device of that name is a file that cannot be opened.
  std::FILE* fp = open_regular_file("TOLAVEN.INI");
  if (fp == nullptr) {
    std::printf("Can't open configuration file TOLAVEN.INI");
    std::exit(1);
  }
  char piece[kPieceSize];
  while (text_fgets(piece, kPieceSize, fp) != nullptr) {
    for (char* p = piece; *p != '\0'; ++p) {
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
    config_piece(piece);
  }
  std::fclose(fp);
}

void setport() {
  if (written < 1 || written > 4) config_fail("Port number must be between 1 and 4\n");
  base = combases[static_cast<std::size_t>(written - 1)];
}

void setcode(char c) {
  if (c == 'V') {
    vlcode = 0;
  } else if (c == 'A') {
    vlcode = -1;
  } else {
    std::printf("%c is not a valid setting for CODE\n", c);
    std::exit(1);
  }
}

void checkrtsinvert() {
  if (written < 0 || written > 1) config_fail("RTSINVERT must be 0 or 1\n");
}
void checkdtrinvert() {
  if (written < 0 || written > 1) config_fail("DTRINVERT must be 0 or 1\n");
}
void configecho() {
  if (written < 0 || written > 1) config_fail("ECHO must be 0 or 1\n");
  echo = !echo;
}
void checkcolour() {
  if (written < 0 || written > 1) config_fail("COLOUR must be 0 or 1\n");
}
void checkloadbaud() {
  if (written < 2400 || written > 57600) {
    config_fail("LOADBAUD must be between 2400 and 57600 baud inclusive.\n");
  }
}
void checkfgcol() {
  if (written < 0 || written > 15) config_fail("TEXTCOL must be between 0 and 15 inclusive.\n");
}
void checkbgcol() {
  if (written < 0 || written > 7) config_fail("BACKCOL must be between 0 and 7 inclusive.\n");
}

}  // namespace tolaven
