// One contact as an ADIF 3 record in the ADI form, and the header of a new
// file. String fields are written in ASCII (ascii_text.h), so that every
// LENGTH counts characters and bytes alike.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "operating/contact.h"

struct adif_qso {
  contact fields;
  std::time_t off = 0;  // when it was logged
  double rf_hz = 0.0;   // dial plus audio frequency; 0 when not known (no CAT)
  std::string mycall;   // STATION_CALLSIGN; empty leaves it out
  std::string submode;  // SUBMODE; empty leaves it out
};

// `<NAME:LENGTH>DATA` with DATA in ASCII; empty for an empty value.
std::string adif_field(std::string_view name, std::string_view value);
// The header of a new file, ending in <EOH> and a line end.
std::string adif_header(std::time_t now);
// The record, ending in <EOR> and a line end.
std::string adif_record(const adif_qso& q);
// The band of the standard's table for a frequency in MHz; empty outside them.
std::string_view adif_band(double mhz);
