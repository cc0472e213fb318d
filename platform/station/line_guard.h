// What must be undone however the process ends, kept where a signal handler
// can reach it: releasing the transmitter (first) and putting a serial
// line's settings back. Each entry is a function with its context that is
// async-signal-safe; they run from the terminal guard's release hook at exit
// and on SIGINT, SIGTERM, SIGHUP and SIGQUIT, and their owners run them
// again as they close, so running one twice must be harmless.
#pragma once

enum class line_guard_phase {
  release_ptt,   // runs first
  restore_line,  // after every PTT release
};

// Adds an entry; returns its slot, or -1 when the table is full.
int line_guard_add(line_guard_phase phase, void (*fn)(void*), void* context);
// Takes an entry out (its owner is closing).
void line_guard_remove(int slot);

// Runs every entry, PTT releases first. Async-signal-safe.
void line_guard_run() noexcept;
