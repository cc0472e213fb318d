// The command protocol spoken with the running DSP program: the commands the
// terminal sends, the data word, and the handling of the DSK's status bytes.
#pragma once

#include <cstdint>

namespace tolaven {

// Command bytes.
constexpr unsigned char kCmdBufferNotify = 0x42;  // "B"
constexpr unsigned char kCmdData = 0x44;          // "D"
constexpr unsigned char kCmdEcho = 0x45;          // "E"
constexpr unsigned char kCmdFrequency = 0x46;     // "F"
constexpr unsigned char kCmdTxFrequency = 0x4E;   // "N"

// Status byte bits (bit 0 set marks a status byte).
constexpr int kStatusReport = 0x02;
constexpr int kStatusFull = 0x04;

// Set by a full report, cleared by an empty report.
extern std::int16_t dsp_buf_full;
// Set by an empty report, cleared by every data word sent.
extern std::int16_t dsp_buf_empty;

void setbuffernotify(int mode);
void senddata(unsigned int u);
void setecho(unsigned char mode);
void read_dsp_status(int status);

}  // namespace tolaven
