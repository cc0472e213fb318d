// What the software DSK hears, handed to the band view: the waterfall's rows,
// the signals the browser found, the DSK's receive and transmit frequencies.
// The DSK's thread publishes a whole picture at a time; the painter reads a
// copy of the last one. Both sides may run on any thread.
#pragma once

#include "band_view/band_view_picture.h"

// Replaces the picture; the band view then has something new to draw.
void band_view_feed_publish(band_view_picture picture);
// A copy of the last picture; false (and `out` untouched) when nothing was
// ever published in this process: no software DSK hears audio here.
bool band_view_feed_read(band_view_picture& out);
// Changes with every picture published; 0 before the first.
unsigned long band_view_feed_generation();

// Whether a band view is shown now: set by the painter, read by the DSK,
// which runs its spectrum and browser only while one is. False at start.
void band_view_feed_set_watched(bool watched);
bool band_view_feed_watched();

// Where the band view learns the radio's dial frequency in Hz (0 while it is
// not known), so that it can show the receive frequency on the air: the dial
// plus the audio frequency. Set once a rig is read over CAT; null for none.
using band_view_dial_source = double (*)();
void band_view_feed_set_dial_source(band_view_dial_source source);
// The dial frequency from that source; 0 without one.
double band_view_feed_dial_hz();
