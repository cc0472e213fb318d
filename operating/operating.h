// Working a station: what the bar, the clicks and the control socket ask
// for, and the steps the main loop carries out for them. Canned texts and
// sent text become steps (characters and actions) that the main loop takes
// one at a time while the DSK's buffer has room, through the terminal's own
// sendchar, toggletx and cwident, as for typed keys; tuning goes through its
// setfreq as a click on the band view does.
//
// Platform settings: MYCALL= (my call, for the canned texts and the log),
// LOGSUBMODE= (the log's SUBMODE), LOGUDP=host:port (the logger message).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// True when the working directory is set up for working stations: TOLAVEN.INI
// sets MYCALL= or a TOLAVEN.MAC is there (looked at once, at first use).
bool operating_wanted();

struct operating_step {
  enum kind { character, start_tx, end_tx, morse_id, tune } what = character;
  int ch = 0;       // for `character`
  double hz = 0.0;  // for `tune`: the receive frequency wanted
};

// The main loop, once a pass: what the terminal is doing now.
void operating_note_station(double audio_hz, bool tx, bool ptt, bool dcd);
// The next step, when one waits; log steps are carried out on the way.
bool operating_take_step(operating_step* step);
// Where the radio's dial frequency in Hz comes from (CAT); 0 while unknown.
void operating_set_dial_source(double (*source)());

struct operating_station {
  double audio_hz = 0.0;
  double dial_hz = 0.0;  // 0 without CAT
  bool tx = false, ptt = false, dcd = false;
};
const operating_station& operating_station_now();

// The canned texts' names, in the order of TOLAVEN.MAC (read again when the
// file changed).
std::vector<std::string> operating_macro_names();
// Queues the canned text `name` (any case). False, and a message, when there
// is none of that name or a field it needs is empty.
bool operating_send_macro(std::string_view name);
// Queues `text` as typed characters (a line end as Enter).
void operating_send_text(std::string_view text);
void operating_queue(operating_step step);
// Steps waiting.
std::size_t operating_steps_waiting();

// Logs the contact: appends its record to TOLAVEN.ADI, sends it to LOGUDP=,
// and clears the fields once the record is on the disk. False, with the
// message and the fields kept, when the log cannot be written or there is
// no call.
bool operating_log_contact();

// The last thing worth telling the operator ("" for none), and a number
// that changes with each.
void operating_say(std::string text);
const std::string& operating_message();
unsigned long operating_message_generation();

// Every character the terminal shows in its receive window (as received,
// with the carrier detector's state) or its transmit window, in code page
// 437, handed to a sink (the control socket) when one is set.
void operating_note_char(char c, bool received, bool dcd);
using operating_char_sink = void (*)(char c, bool received, bool dcd);
void operating_set_char_sink(operating_char_sink sink);

// The record last logged, and how many contacts were logged since start.
const std::string& operating_last_logged();
unsigned long operating_logged_count();
