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

#include "platform/station/ptt_output.h"

// Makes the output the settings ask for. Returns null for VOX and when no
// output is asked for; on a bad setting or a device that cannot be had,
// returns null and sets *error.
std::unique_ptr<ptt_output> station_ptt_from_settings(std::string* error);

// TXTIMEOUT=: the longest transmission in seconds, 0 for no limit; 600
// without the setting. Read and checked by station_ptt_from_settings (a bad
// value is its error), so it is known before the load.
double station_tx_timeout_seconds();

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
