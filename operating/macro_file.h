// The canned texts of TOLAVEN.MAC (format in TOLAVEN.MAC(5)): sections
// headed [NAME], their lines of text with fields and actions in angle
// brackets, expanded into the steps the main loop carries out.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "operating/contact.h"

inline constexpr char kMacroFile[] = "TOLAVEN.MAC";

struct macro_text {
  std::string name;  // as written in the header, capitals kept
  std::string body;  // its lines, each ending in '\n'
};

// The sections of a file, in order. Lines before the first header and lines
// starting with '#' are comments; a second section of the same name (any
// case) replaces the first.
std::vector<macro_text> macro_file_parse(std::string_view text);

struct macro_step {
  enum kind { character, start_tx, end_tx, morse_id, log } what = character;
  int ch = 0;  // for `character`: printable ASCII or 13 (a line end)
};

// What a canned text may use besides the contact.
struct macro_context {
  contact fields;
  std::string mycall;  // MYCALL=
  std::time_t now = 0;
  double rf_hz = 0.0;  // dial plus audio frequency; 0 without CAT
};

// Expands `body`. Returns empty and the steps in `out`, or what stops it:
// "needs CALL" for an empty field it uses (the first one), "unknown <XY>".
std::string macro_expand(std::string_view body, const macro_context& ctx,
                         std::vector<macro_step>* out);
