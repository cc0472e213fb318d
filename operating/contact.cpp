// The contact in progress and the shapes of the words that fill it.
#include "operating/contact.h"

#include <algorithm>
#include <cctype>

#include "operating/adif_log.h"
#include "operating/ascii_text.h"

namespace {

// Holds the one contact being worked and judges whether a word has the shape of a callsign, a
// locator or a report. Changes go through contact_set and the two clear functions, which raise a
// counter, so a reader can compare numbers instead of fields. A new call empties everything else,
// so the call has to be set before the name, the reports and the rest. The shape tests leave the
// contact alone.
constexpr std::array<std::string_view, kContactFieldCount> kNames = {"CALL", "NAME", "QTH", "LOC",
                                                                     "SENT", "RCVD", "NOTE"};

contact now_contact;
unsigned long generation = 1;

bool is_alpha(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0;
}
bool is_digit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())) != 0) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())) != 0) s.remove_suffix(1);
  return s;
}

// The part of a call that holds the district digit: a prefix of one to three
// letters or digits with a letter in it, the digit, one to four letters.
bool is_call_core(std::string_view s) {
  if (s.size() < 3 || s.size() > 8) return false;
  // Searched from the end, so the last digit is taken as the district digit and earlier ones fall
  // into the prefix: "9A2XY" splits into "9A", 2 and "XY". The search stops at 1 because the
  // prefix may not be empty.
  for (std::size_t d = s.size() - 1; d >= 1; --d) {
    if (!is_digit(s[d])) continue;
    const std::string_view prefix = s.substr(0, d);
    const std::string_view suffix = s.substr(d + 1);
    if (suffix.empty() || suffix.size() > 4 || prefix.size() > 3) return false;
    if (!std::all_of(suffix.begin(), suffix.end(), is_alpha)) return false;
    if (!std::all_of(prefix.begin(), prefix.end(),
                     [](char c) { return is_alpha(c) || is_digit(c); }))
      return false;
    // A prefix of digits alone is refused, so "599AB" is no call.
    return std::any_of(prefix.begin(), prefix.end(), is_alpha);
  }
  return false;
}

}  // namespace

std::string_view contact_field_name(contact_field f) {
  return kNames[static_cast<std::size_t>(f)];
}

std::optional<contact_field> contact_field_named(std::string_view name) {
  const std::string u = ascii_upper(name);
  // kNames stands in the order of the enum, which lets a cast turn an index into a field; the two
  // must be reordered together.
  for (int i = 0; i < kContactFieldCount; ++i) {
    if (u == kNames[static_cast<std::size_t>(i)]) return static_cast<contact_field>(i);
  }
  if (u == "GRIDSQUARE" || u == "LOCATOR" || u == "GRID") return contact_field::locator;
  if (u == "RST_SENT" || u == "RSTS") return contact_field::rst_sent;
  if (u == "RST_RCVD" || u == "RSTR") return contact_field::rst_rcvd;
  if (u == "COMMENT") return contact_field::comment;
  return std::nullopt;
}

const contact& contact_now() {
  return now_contact;
}

unsigned long contact_generation() {
  return generation;
}

void contact_set(contact_field f, std::string_view value) {
  value = trimmed(value);
  if (value.empty()) {
    contact_clear(f);
    return;
  }
  std::string text(value);
  // Line ends and other controls have no place in a field.
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  if (f == contact_field::call) {
    text = ascii_upper(text);
    // The same call again, in whatever case, keeps the fields already filled and does not count as
    // a change.
    if (text == now_contact.get(contact_field::call)) return;
    // text is a copy of its own, so it outlives this reset even if value pointed into the old
    // fields. The log is looked up afterwards, so that its results land in the new contact.
    now_contact = contact{};
    now_contact.started = std::time(nullptr);
    adif_log_lookup(text, &now_contact.worked_before, &now_contact.last_worked);
  } else if (f == contact_field::locator) {
    // The standard's case: field and square in capitals, subsquare small.
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      text[i] = static_cast<char>(i == 4 || i == 5 ? std::tolower(c) : std::toupper(c));
    }
  } else if (f == contact_field::comment && !now_contact.get(f).empty()) {
    // To replace a comment instead of adding to it, clear the field first.
    text = now_contact.get(f) + " " + text;
  }
  now_contact.fields[static_cast<std::size_t>(f)] = std::move(text);
  ++generation;
}

void contact_clear(contact_field f) {
  if (f == contact_field::call) {
    // The other fields belong to the call and go with it.
    contact_clear_all();
    return;
  }
  now_contact.fields[static_cast<std::size_t>(f)].clear();
  ++generation;
}

void contact_clear_all() {
  now_contact = contact{};
  ++generation;
}

bool contact_is_callsign(std::string_view word) {
  // "KP20le" could be read both ways; it is a locator.
  if (word.size() < 3 || word.size() > 12 || contact_is_locator(word)) return false;
  const std::string u = ascii_upper(word);
  std::string_view rest = u;
  std::string_view core;
  int cores = 0;
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    // An empty part comes from a slash at either end or from two in a row.
    if (part.empty() || part.size() > 8) return false;
    if (!std::all_of(part.begin(), part.end(), [](char c) { return is_alpha(c) || is_digit(c); }))
      return false;
    // One part with the full shape is enough: in "DL1ABC/P" the "P" only has to be letters or
    // digits.
    if (is_call_core(part) && part.size() > core.size()) {
      core = part;
      ++cores;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return cores > 0;
}

bool contact_is_locator(std::string_view w) {
  if (w.size() != 4 && w.size() != 6 && w.size() != 8) return false;
  // Takes either case up to a last letter: R for the first pair, X for the pair after the digits.
  const auto letter = [](char c, char last) {
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u >= 'A' && u <= last;
  };
  if (!letter(w[0], 'R') || !letter(w[1], 'R') || !is_digit(w[2]) || !is_digit(w[3])) return false;
  if (w.size() >= 6 && (!letter(w[4], 'X') || !letter(w[5], 'X'))) return false;
  if (w.size() == 8 && (!is_digit(w[6]) || !is_digit(w[7]))) return false;
  return true;
}

bool contact_is_report(std::string_view w) {
  return w.size() == 3 && w[0] >= '1' && w[0] <= '5' && w[1] >= '1' && w[1] <= '9' && w[2] >= '1' &&
         w[2] <= '9';
}
