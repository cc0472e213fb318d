// kbhit and getch of the console, on the key queue and the event pump: every
// look at the keyboard services the pump, and getch waits in it.
#include <optional>

#include "platform/console/conio.h"
#include "platform/event_loop.h"
#include "platform/keyboard.h"
#include "platform/process/host_turns.h"
#include "platform/process/terminal_guard.h"

int kbhit() {
  platform_count_host_turn();
  event_loop_service();
  return keyboard_key_waiting() ? 1 : 0;
}

int getch() {
  // Key mode for the whole wait, so the lone-ESC timer sees bytes as they
  // come rather than a line at a time.
  std::optional<terminal_key_scope> key_mode;
  if (!keyboard_scripted()) key_mode.emplace();
  event_loop_service();
  while (!keyboard_key_waiting()) event_loop_wait();
  return keyboard_take();
}
