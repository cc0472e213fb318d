// Text lines end with a line end sent; a line of actions alone sends none.
#include "operating/macro_file.h"

#include <cctype>
#include <cstdio>

#include "operating/ascii_text.h"
#include "operating/utc_text.h"

namespace {

// Reads a file of named macro texts and turns a text into steps to carry out. macro_file_parse
// splits the file at its [name] lines into bodies. macro_expand walks a body line by line and adds
// a step for each character to send and each action, in the order they stand, with field values
// filled in from the context. When it returns a message, the steps gathered so far are incomplete
// and should not be used.
std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The value of a field token; false when `token` names no field.
bool field_value(const std::string& token, const macro_context& ctx, std::string* value) {
  if (token == "MYCALL") {
    *value = ctx.mycall;
  } else if (token == "UTC") {
    *value = utc_text(ctx.now, "%H%M");
  } else if (token == "DATE") {
    *value = utc_text(ctx.now, "%Y-%m-%d");
  } else if (token == "RF") {
    value->clear();
    // An unknown frequency leaves the value empty, which macro_expand answers with "needs RF";
    // 14070200 Hz gives "14070.2".
    if (ctx.rf_hz > 0.0) {
      char khz[32];
      std::snprintf(khz, sizeof khz, "%.1f", ctx.rf_hz / 1000.0);
      *value = khz;
    }
  } else if (const auto f = contact_field_named(token)) {
    *value = ctx.fields.get(*f);
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::vector<macro_text> macro_file_parse(std::string_view text) {
  std::vector<macro_text> out;
  macro_text* current = nullptr;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = without_cr(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.front() == '#') continue;
    if (line.size() >= 3 && line.front() == '[' && line.back() == ']') {
      const std::string name(line.substr(1, line.size() - 2));
      // A later section of the same name, in any case, replaces the earlier text but keeps its
      // place in the list.
      current = nullptr;
      for (macro_text& m : out) {
        if (ascii_upper(m.name) == ascii_upper(name)) {
          current = &m;
          m.body.clear();
        }
      }
      // emplace_back may move the elements, so current is taken from its result and no older
      // pointer is used again.
      if (current == nullptr) current = &out.emplace_back(macro_text{name, {}});
      continue;
    }
    // Lines ahead of the first header belong to no section and are dropped.
    if (current != nullptr) current->body += std::string(line) + "\n";
  }
  // Blank lines at a section's end are the space before the next header.
  for (macro_text& m : out) {
    while (m.body.size() >= 2 && m.body.ends_with("\n\n")) m.body.pop_back();
    // The loop above stops at one line end, so a section of blank lines alone is down to "\n"
    // here.
    if (m.body == "\n") m.body.clear();
  }
  return out;
}

std::string macro_expand(std::string_view body, const macro_context& ctx,
                         std::vector<macro_step>* out) {
  out->clear();
  while (!body.empty()) {
    const std::size_t nl = body.find('\n');
    std::string_view line = body.substr(0, nl);
    body.remove_prefix(nl == std::string_view::npos ? body.size() : nl + 1);
    bool text_line = false;
    bool only_blanks = true;
    bool action = false;
    std::string pending_blanks;  // blanks between actions send nothing
    auto put_text = [&](std::string_view s) {
      for (const char c : ascii_text(s)) {
        // Leading blanks are held until the line proves to have text: in "<TX> DE" the blank goes
        // out before the "D", in "<TX> <ID>" it is dropped.
        if (c == ' ' && only_blanks) {
          pending_blanks += c;
          continue;
        }
        for (const char b : pending_blanks) out->push_back({macro_step::character, b});
        pending_blanks.clear();
        only_blanks = false;
        text_line = true;
        out->push_back({macro_step::character, c});
      }
    };
    while (!line.empty()) {
      const std::size_t lt = line.find('<');
      put_text(line.substr(0, lt));
      if (lt == std::string_view::npos) break;
      line.remove_prefix(lt + 1);
      // A doubled '<' sends the character itself.
      if (!line.empty() && line.front() == '<') {
        put_text("<");
        line.remove_prefix(1);
        continue;
      }
      const std::size_t gt = line.find('>');
      // The search covers one line, so a token cannot run over a line end.
      if (gt == std::string_view::npos) return "a '<' without its '>'";
      const std::string token = ascii_upper(line.substr(0, gt));
      line.remove_prefix(gt + 1);
      action = true;
      if (token == "TX") {
        out->push_back({macro_step::start_tx, 0});
      } else if (token == "RX") {
        out->push_back({macro_step::end_tx, 0});
      } else if (token == "ID") {
        out->push_back({macro_step::morse_id, 0});
      } else if (token == "LOG") {
        out->push_back({macro_step::log, 0});
      } else if (std::string value; field_value(token, ctx, &value)) {
        if (value.empty()) return "needs " + token;
        // The value is not scanned for tokens, so a '<' in it is sent as a character.
        put_text(value);
      } else {
        return "unknown <" + token + ">";
      }
    }
    // A line with nothing but actions (and blanks) sends no line end; an
    // empty line is a line of text and sends one.
    if (text_line || !action) out->push_back({macro_step::character, 13});
  }
  return {};
}
