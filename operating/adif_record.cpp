// The ADI writer: field by field, lengths counted on what is written.
#include "operating/adif_record.h"

#include <cstdio>

#include "operating/ascii_text.h"
#include "operating/utc_text.h"

namespace {

// Turns a contact into a line of ADI text and makes the header that opens a new log. adif_record
// strings together the results of adif_field, which gives nothing for an empty value, so an
// unknown field simply drops out. The band is found by searching a table with the frequency in
// MHz.
struct band_edge {
  double low_mhz, high_mhz;
  std::string_view name;
};

// The amateur bands of the ADIF band table where this mode is used.
constexpr band_edge kBands[] = {
    {0.1357, 0.1378, "2190m"}, {0.472, 0.479, "630m"}, {1.8, 2.0, "160m"},
    {3.5, 4.0, "80m"},         {5.06, 5.45, "60m"},    {7.0, 7.3, "40m"},
    {10.1, 10.15, "30m"},      {14.0, 14.35, "20m"},   {18.068, 18.168, "17m"},
    {21.0, 21.45, "15m"},      {24.89, 24.99, "12m"},  {28.0, 29.7, "10m"},
    {50.0, 54.0, "6m"},        {70.0, 71.0, "4m"},     {144.0, 148.0, "2m"},
    {222.0, 225.0, "1.25m"},   {420.0, 450.0, "70cm"}};

}  // namespace

std::string adif_field(std::string_view name, std::string_view value) {
  if (value.empty()) return {};
  // Converted before it is counted, since the length can change: "Å" is two bytes in UTF-8 but one
  // here. "CALL" with "DL1ABC" gives "<CALL:6>DL1ABC ", and the closing space lies outside the
  // LENGTH.
  const std::string data = ascii_text(value);
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on a
  // literal added to a temporary string.
  std::string out;
  out.reserve(name.size() + data.size() + 16);
  out += '<';
  out += name;
  out += ':';
  out += std::to_string(data.size());
  out += '>';
  out += data;
  out += ' ';
  return out;
}

std::string_view adif_band(double mhz) {
  // Both edges belong to a band: 7.3 is "40m", while 7.35 matches no entry, and the empty name
  // leaves BAND out of the record.
  for (const band_edge& b : kBands) {
    if (mhz >= b.low_mhz && mhz <= b.high_mhz) return b.name;
  }
  return {};
}

std::string adif_header(std::time_t now) {
  // The text does not start with '<', which is how adif_read knows that a header comes first.
  return "TOLAVEN log\n" + adif_field("ADIF_VER", "3.1.4") + adif_field("PROGRAMID", "TOLAVEN") +
         adif_field("CREATED_TIMESTAMP", utc_text(now, "%Y%m%d %H%M%S")) + "<EOH>\n";
}

std::string adif_record(const adif_qso& q) {
  const contact& c = q.fields;
  // Without a start time the contact is logged as starting when it ended.
  const std::time_t on = c.started != 0 ? c.started : q.off;
  std::string r;
  r += adif_field("CALL", c.get(contact_field::call));
  r += adif_field("QSO_DATE", utc_text(on, "%Y%m%d"));
  r += adif_field("TIME_ON", utc_text(on, "%H%M%S"));
  r += adif_field("QSO_DATE_OFF", utc_text(q.off, "%Y%m%d"));
  r += adif_field("TIME_OFF", utc_text(q.off, "%H%M%S"));
  if (q.rf_hz > 0.0) {
    char mhz[32];
    std::snprintf(mhz, sizeof mhz, "%.6f", q.rf_hz / 1e6);
    r += adif_field("FREQ", mhz);
    r += adif_field("BAND", adif_band(q.rf_hz / 1e6));
  }
  r += adif_field("MODE", "PSK");
  r += adif_field("SUBMODE", q.submode);
  r += adif_field("RST_SENT", c.get(contact_field::rst_sent));
  r += adif_field("RST_RCVD", c.get(contact_field::rst_rcvd));
  r += adif_field("NAME", c.get(contact_field::name));
  r += adif_field("QTH", c.get(contact_field::qth));
  r += adif_field("GRIDSQUARE", c.get(contact_field::locator));
  r += adif_field("STATION_CALLSIGN", q.mycall);
  r += adif_field("COMMENT", c.get(contact_field::comment));
  r += "<EOR>\n";
  return r;
}
