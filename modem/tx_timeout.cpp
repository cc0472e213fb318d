// The time-out watches txon: a transmission starts when txon turns on.
#include "modem/tx_timeout.h"

#include "modem/transmit.h"
#include "platform/console/conio.h"
#include "platform/process/virtual_clock.h"
#include "platform/station/tx_limit.h"
#include "platform/timing.h"

namespace tolaven {

namespace {

constexpr int kNoteColumn = 65;
constexpr int kNoteRow = 25;
constexpr char kNote[] = "TX TIMEOUT";
constexpr char kNoteBlank[] = "          ";

bool tx_was_on = false;
bool note_shown = false;
double tx_started = 0.0;

void show_note(bool on) {
  gotoxy(kNoteColumn, kNoteRow);
  cputs(on ? kNote : kNoteBlank);
  note_shown = on;
}

}  // namespace

bool check_tx_timeout() {
  if (!txon) {
    if (tx_was_on) platform_wake_cancel();
    tx_was_on = false;
    return false;
  }
  const double now = platform_now();
  const double limit = station_tx_timeout_seconds();
  if (!tx_was_on) {
    tx_was_on = true;
    tx_started = now;
    if (note_shown) show_note(false);
    // A board gone silent sends no byte to wake the loop: the time-out must
    // come all the same.
    if (limit > 0.0) platform_wake_at(tx_started + limit);
  }
  if (limit <= 0.0 || now - tx_started < limit) return false;
  toggletx();
  platform_wake_cancel();
  tx_was_on = false;
  show_note(true);
  return true;
}

}  // namespace tolaven
