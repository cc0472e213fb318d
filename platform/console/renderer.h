// Shows the in-memory console on the real terminal through ncursesw, in the
// alternate screen; the event pump starts it when a text mode is selected and
// stops it at the plain mode. It draws only what changed since the last
// frame, and only when the pump services it, so writing to the console costs
// nothing on the terminal.
#pragma once

#include <string>

// Takes over the terminal when stdin and stdout are both terminals; returns
// whether the renderer runs.
bool renderer_start();

// Gives the terminal back as it was: the shell's screen, its modes, the
// cursor; what was printed on standard output meanwhile follows.
void renderer_stop();

// Frames are at least this far apart (at most 30 a second), so a burst of
// output costs one draw; a change after a quiet spell is drawn at once.
constexpr long kRendererFrameMs = 34;

// Draws the console's changes if a frame is due at `now_ms` (monotonic).
void renderer_update(long now_ms);

// Milliseconds until a pending change is due to be drawn; -1 when there is
// nothing to draw.
long renderer_wait_ms(long now_ms);

// Frames written to the terminal since the renderer started.
unsigned long renderer_frames();

// The word (UTF-8) shown at 0-based `row`, `col`: letters, digits and '/'
// around the cell, in the receive window or in the cells beyond the 80x25
// screen; empty elsewhere, on a blank or without the renderer.
std::string renderer_word_at(int row, int col);
