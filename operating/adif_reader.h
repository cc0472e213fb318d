// Reads the records of an ADI file: fields by their LENGTH, names in
// capitals, the header skipped. Enough for looking calls up in the log.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

using adif_fields = std::map<std::string, std::string>;

// Calls `record` with the fields of each record that ends in <EOR>.
void adif_read(std::string_view text, const std::function<void(const adif_fields&)>& record);
