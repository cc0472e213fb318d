// A reader of ADI files for the tests, written apart from the program's own
// writer and reader: it walks the text character by character, takes a
// field's LENGTH as the number of characters of its data, and gives the
// header's and each record's fields in the order they stand.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace adif_test {

using fields = std::vector<std::pair<std::string, std::string>>;

struct document {
  bool has_header = false;
  fields header;
  std::vector<fields> records;
  bool trailing_garbage = false;  // a field or record left open at the end
};

document parse(const std::string& text);

// The value of `name` in `f` ("" and false when it is not there).
bool value(const fields& f, const std::string& name, std::string* out);

}  // namespace adif_test
