// A transmitter's PTT beside the DSK line's own RTS: what follows the
// terminal's PTT (platform setting PTT=). Every output is released when it
// is made, when it is destroyed, and, through the line guard, at exit and
// on a fatal signal.
#pragma once

#include <string>

enum class ptt_health {
  ok,
  failing,  // the output has failed on its own and is still undoing what it can
  failed,   // ... and is done: fault() says what happened, and the program ends
};

class ptt_output {
 public:
  virtual ~ptt_output() = default;

  // Keys (true) or releases (false) the transmitter. Returns false, with
  // fault() telling why, when the output refused.
  virtual bool set(bool keyed) = 0;
  virtual const std::string& fault() const = 0;

  // An output with a link of its own (CAT) can fail between two calls of
  // set(); the terminal asks this often.
  virtual ptt_health health() { return ptt_health::ok; }

  // The radio's dial frequency in Hz, 0 when the output does not know it
  // (only CAT reads it).
  virtual double dial_hz() const { return 0.0; }
};
