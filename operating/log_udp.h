// The "Logged ADIF" message (type 12) that loggers accept over UDP, sent to
// LOGUDP=host:port when a contact is logged. No reply is awaited; a message
// no one receives is lost, as the convention has it.
#pragma once

#include <string>
#include <string_view>

// The datagram: the magic, schema 2, type 12, the id and the ADIF text, each
// string as a 32-bit big-endian byte count and its UTF-8 bytes.
std::string log_udp_message(std::string_view id, std::string_view adif);

// Sends `datagram` to `host:port` (a name, an IPv4 address or [IPv6]:port).
// Returns empty when it went out, else why not.
std::string log_udp_send(const std::string& host_port, std::string_view datagram);
