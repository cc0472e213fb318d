// The station's PTT: the output that the platform settings choose, which
// keys the radio whenever the terminal keys PTT (its RTS at the keyed level;
// see line_ptt_tap). With a real board the board's own
// RTS stays the terminal's PTT and its DTR the reset line; this output keys
// the radio beside it.
//
//   PTT=RTS, PTT=DTR        that line of the PTTLINE= device (PTTLINE= alone: RTS)
//   PTT=CAT                 Hamlib: RIG= model and RIGDEVICE= (RIGSPEED=), or RIGCTLD=host:port
//   PTT=CM108:/dev/hidrawN[:GPIO]  the GPIO pin of a USB sound interface
//   PTT=VOX, or none of these       nothing is keyed beside the DSK line
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/station/ptt_cat.h"
#include "platform/station/ptt_output.h"
#include "platform/station/ptt_serial.h"

// What the settings ask for, read and checked, nothing opened yet.
struct station_ptt_choice {
  enum class kind { none, serial, cat, cm108 };
  kind output = kind::none;
  std::string path;  // the serial line or the hidraw device
  ptt_serial_line line = ptt_serial_line::rts;
  int gpio = 0;  // CM108
  ptt_cat_config cat;
};

// Reads the PTT settings into *choice (kind::none for VOX and when no output
// is asked for); false and *error on a bad setting.
bool station_ptt_parse(station_ptt_choice* choice, std::string* error);

// Makes the output the settings ask for. Returns null for VOX and when no
// output is asked for; on a bad setting or a device that cannot be had (or
// is not what the setting needs: a serial line, a hidraw device), returns
// null and sets *error.
std::unique_ptr<ptt_output> station_ptt_from_settings(std::string* error);

// Where the terminal keeps RTSINVERT=; the platform reads it when it opens
// the DSK line (after the configuration). Unset: not inverted.
void station_set_rts_inversion_source(const std::int16_t* rtsinvert);
bool station_rts_inverted();

// The radio's dial frequency in Hz as the PTT output last read it (CAT), 0
// when it is not known. For the band view, which shows the RF frequency as
// dial + audio frequency.
double station_dial_hz();
// The output that station_dial_hz asks; null forgets it.
void station_set_dial_source(const ptt_output* out);
