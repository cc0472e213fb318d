// The PC speaker: a steady tone at a whole number of hertz, and silence.
#pragma once

void sound(unsigned hz);
void nosound();

// The tone now sounding, in hertz; 0 when silent.
unsigned speaker_frequency();

// Something that can make the tone audible (the software DSK's sound output)
// registers here; it is told every change, 0 for silence.
using speaker_listener = void (*)(unsigned hz);
void platform_register_speaker_listener(speaker_listener listener);
