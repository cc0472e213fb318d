// The count of the host's turns away from the line.
#include "platform/process/host_turns.h"

namespace {

unsigned long g_host_turns = 0;

}  // namespace

void platform_count_host_turn() {
  ++g_host_turns;
}

unsigned long platform_host_turns() {
  return g_host_turns;
}
