// Fuzzes the log's writer against its reader: a contact whose fields hold
// any bytes is written as an ADI record and read back, and each field comes
// back as its ASCII form, whole, whatever '<', '>' or UTF-8 it held. Any
// input is also read as a log file, as the look-up of a call reads one.
#include "operating/adif_record.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support/fuzz_support.h"
#include "operating/adif_reader.h"
#include "operating/ascii_text.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  int records = 0;
  adif_read(text, [&](const adif_fields&) { ++records; });

  adif_qso q;
  for (std::string& f : q.fields.fields) {
    const std::size_t nl = text.find('\n');
    f = std::string(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  q.off = 1798146240;
  q.mycall = "QZ1TOL";
  const std::string record = adif_header(q.off) + adif_record(q);
  records = 0;
  adif_read(record, [&](const adif_fields& got) {
    ++records;
    const auto back = [&](const char* name) {
      const auto it = got.find(name);
      return it == got.end() ? std::string() : it->second;
    };
    FUZZ_CHECK(back("CALL") == ascii_text(q.fields.get(contact_field::call)));
    FUZZ_CHECK(back("NAME") == ascii_text(q.fields.get(contact_field::name)));
    FUZZ_CHECK(back("QTH") == ascii_text(q.fields.get(contact_field::qth)));
    FUZZ_CHECK(back("COMMENT") == ascii_text(q.fields.get(contact_field::comment)));
    FUZZ_CHECK(back("MODE") == "PSK");
  });
  FUZZ_CHECK(records == 1);
  return 0;
}
