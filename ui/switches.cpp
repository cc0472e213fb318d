// Speaker tone and echo switches.
#include "ui/switches.h"

#include "modem/protocol.h"
#include "platform/console/conio.h"
#include "platform/speaker.h"

namespace tolaven {

std::int16_t soundon = 0;
std::int16_t echo = 0;
double tonefreq = 1000.0;

void togglesound() {
  soundon = !soundon;
  if (soundon) {
    // Whole hertz, the fraction dropped; a tone outside what a speaker can
    // be set to stays silent.
    const double hz = tonefreq;
    sound(hz >= 1.0 && hz < 65536.0 ? static_cast<unsigned>(hz) : 0u);
  } else {
    nosound();
  }
}

void toggle_echo() {
  echo = !echo;
  gotoxy(65, 23);
  if (echo) {
    setecho(0xFF);
    cputs("ECHO ON");
  } else {
    setecho(0x00);
    cputs("       ");
  }
}

}  // namespace tolaven
