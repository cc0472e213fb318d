// The control socket's server, served on the main loop's thread: one
// descriptor (an epoll set of the socket and its connections) joins the idle
// wait's poll set, and each pass of the keyboard's service reads commands
// and writes events.
//
// Protocol (tolaven-ctl(1)): one JSON object a line each way. Commands
// {"cmd":"send","text":...}, {"cmd":"tx","on":bool}, {"cmd":"tune","hz":n},
// {"cmd":"macro","name":...}, {"cmd":"set","field":...,"value":...},
// {"cmd":"clear","field":...}, {"cmd":"log"}, {"cmd":"contact"},
// {"cmd":"watch","signals":bool}; each gets {"ok":true,...} or
// {"ok":false,"error":...}, with its "id" if it had one. A watching client
// gets {"event":...} lines: rx and tx text, freq, ptt, contact, logged,
// signals.
//
// Platform setting: CONTROL=path (CONTROL=0 turns the socket off).
#pragma once

#include <string>

// Opens the socket (control_path.h). Returns empty or why it stays off.
std::string control_server_start();
// Opens it at `path` (tests).
std::string control_server_start_at(const std::string& path);
// Closes it and every connection, and removes the socket.
void control_server_stop();

// Readable when a connection, a command or room to write waits; -1 while
// the socket is off.
int control_server_fd();
// Accepts, reads and answers, and sends the events since the last call.
// `quiet`: a poll of control_server_fd() has just found nothing, so the
// socket is not asked again; the events still go out.
void control_server_service(bool quiet = false);
// Connections now (tests).
int control_server_clients();
