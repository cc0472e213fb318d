/*
 * Walks ADI text once from left to right, gathering fields in one running list that EOH copies to
 * the header and EOR to the records; value() then searches such a list.
 */
#include "tests/support/adif_test_reader.h"

#include <cctype>

namespace adif_test {

document parse(const std::string& text) {
  document doc;
  std::size_t i = 0;
  fields current;
  bool header = !text.empty() && text[0] != '<';
  doc.has_header = header;
  while (i < text.size()) {
    if (text[i] != '<') {
      ++i;
      continue;
    }
    std::string name, length;
    std::size_t j = i + 1;
    while (j < text.size() && text[j] != ':' && text[j] != '>')
      name += static_cast<char>(std::toupper(static_cast<unsigned char>(text[j++])));
    if (j < text.size() && text[j] == ':') {
      ++j;
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])))
        length += text[j++];
      while (j < text.size() && text[j] != '>') ++j;  // a type indicator
    }
    if (j >= text.size()) {
      doc.trailing_garbage = true;
      break;
    }
    i = j + 1;
    if (length.empty()) {
      if (name == "EOH") {
        doc.header = current;
        current.clear();
        header = false;
      } else if (name == "EOR") {
        doc.records.push_back(current);
        current.clear();
      }
      continue;
    }
    // Data is taken by count, so a '<' inside it starts no tag: with length 3, a<b is taken whole
    // and the scan resumes after the b.
    const std::size_t n = std::stoul(length);
    if (i + n > text.size()) {
      doc.trailing_garbage = true;
      break;
    }
    current.emplace_back(name, text.substr(i, n));
    i += n;
  }
  // Fields with no EOR after them are only flagged, not returned as a record.
  if (!current.empty()) doc.trailing_garbage = true;
  return doc;
}

bool value(const fields& f, const std::string& name, std::string* out) {
  // The first of duplicate names wins. parse() upper-cases names, so `name` must be upper case to
  // match.
  for (const auto& [n, v] : f) {
    if (n == name) {
      *out = v;
      return true;
    }
  }
  out->clear();
  return false;
}

}  // namespace adif_test
