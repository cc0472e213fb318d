// The PC speaker's state, told to whatever makes it audible.
#include "platform/speaker.h"

#include <atomic>

namespace {
std::atomic<unsigned> g_frequency{0};
std::atomic<speaker_listener> g_listener{nullptr};

void set_tone(unsigned hz) {
  g_frequency = hz;
  if (const speaker_listener listener = g_listener) listener(hz);
}
}  // namespace

void sound(unsigned hz) {
  set_tone(hz);
}

void nosound() {
  set_tone(0);
}

unsigned speaker_frequency() {
  return g_frequency;
}

void platform_register_speaker_listener(speaker_listener listener) {
  g_listener = listener;
}
