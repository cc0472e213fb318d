// Switching the text mode.
#include "coding/text_mode.h"

#include "coding/decoders.h"
#include "platform/console/conio.h"

namespace tolaven {

std::int16_t vlcode = -1;

void togglecode() {
  vlcode = !vlcode;
  gotoxy(30, 24);
  cputs(vlcode ? "VARICODE" : "ASCII   ");
  // The ASCII decoder's bit count is kept across switches.
  rxreg = 0;
  vlerror = 0;
}

}  // namespace tolaven
