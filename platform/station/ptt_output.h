// A transmitter's PTT beside the DSK line's own RTS: what follows the
// terminal's PTT (platform setting PTT=). Every output is released when it
// is made, when it is destroyed, and, through the line guard, at exit and
// on a fatal signal.
#pragma once

#include <string>

class ptt_output {
 public:
  virtual ~ptt_output() = default;

  // Keys (true) or releases (false) the transmitter. Returns false, with
  // fault() telling why, when the output refused.
  virtual bool set(bool keyed) = 0;
  virtual const std::string& fault() const = 0;

  // The radio's dial frequency in Hz, 0 when the output does not know it
  // (only CAT reads it).
  virtual double dial_hz() const { return 0.0; }
};
