// A field is <NAME:LENGTH[:TYPE]>DATA; what stands between fields is skipped.
#include "operating/adif_reader.h"

#include <cctype>
#include <charconv>

// Walks from one '<' to the next and gathers fields in a map until <EOR> hands them to the
// callback and empties the map. Records count only once the header is over, and <EOH> drops the
// fields found in it. When a name comes twice in a record, the later value stays.
void adif_read(std::string_view text, const std::function<void(const adif_fields&)>& record) {
  // A file that starts with a field has no header.
  bool in_header = !text.empty() && text.front() != '<';
  adif_fields fields;
  std::size_t at = 0;
  while ((at = text.find('<', at)) != std::string_view::npos) {
    const std::size_t close = text.find('>', at);
    if (close == std::string_view::npos) return;
    std::string_view tag = text.substr(at + 1, close - at - 1);
    at = close + 1;
    const std::size_t colon = tag.find(':');
    std::string name(tag.substr(0, colon));
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (colon == std::string_view::npos) {
      if (name == "EOH") {
        in_header = false;
        fields.clear();
      } else if (name == "EOR") {
        if (!in_header) record(fields);
        fields.clear();
      }
      continue;
    }
    std::string_view length = tag.substr(colon + 1);
    length = length.substr(0, length.find(':'));
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
    // A tag whose LENGTH is no plain number is skipped, and the search goes on behind its '>'.
    if (ec != std::errc{} || end != length.data() + length.size()) continue;
    if (n > text.size() - at) return;
    fields[name] = std::string(text.substr(at, n));
    // Jumping over the data keeps a '<' inside it from being read as a tag.
    at += n;
  }
}
