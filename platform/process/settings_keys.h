// The keys of the platform settings: the lines of TOLAVEN.INI that the
// platform and the software DSK read, matched exactly, case kept. The reader
// keeps these lines only, so a new platform setting is one more entry here;
// asking for a key that is not in the table is a programming error.
#pragma once

#include <string_view>

inline constexpr std::string_view kPlatformSettingKeys[] = {
    // The DSK line and its trace.
    "DSKLINE",
    "TRACE",
    // The software DSK's air.
    "DSKAIR",
    "CAPTURE_DEVICE",
    "PLAYBACK_DEVICE",
    "CARD_RATE",
    "WAVIN",
    "WAVOUT",
    // The station: how the radio is keyed, and the transmit time limit.
    "PTT",
    "PTTLINE",
    "RIG",
    "RIGCTLD",
    "RIGDEVICE",
    "RIGSPEED",
    "TXTIMEOUT",
    // The simulated band.
    "BAND_SNR",
    "BAND_STATIONS",
    "BAND_SEED",
    // The band view beside the 80x25 screen.
    "BANDVIEW",
    "BANDVIEW_LOW",
    "BANDVIEW_HIGH",
    // Working a station: my call, the log's submode and its logger message.
    "MYCALL",
    "LOGSUBMODE",
    "LOGUDP",
    // The control socket's path, or 0 for none.
    "CONTROL",
};
