// One datagram from a socket of its own, closed at once; the address is
// looked up for each contact, which is rare enough to cost nothing.
#include "operating/log_udp.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "operating/unique_fd.h"

namespace {

// Packs an ADIF text into a binary message and sends it as one datagram. log_udp_message lays the
// parts out one after another; log_udp_send takes the finished bytes, resolves the target and
// tries its addresses in turn until a send succeeds. Nothing is kept between calls.
constexpr std::uint32_t kMagic = 0xADBCCBDA;
constexpr std::uint32_t kSchema = 2;
constexpr std::uint32_t kLoggedAdif = 12;

void put32(std::string& out, std::uint32_t v) {
  // Highest byte first, whatever the machine's own order: 12 goes out as 00 00 00 0C.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void put_string(std::string& out, std::string_view s) {
  put32(out, static_cast<std::uint32_t>(s.size()));
  out += s;
}

// Owns the result of getaddrinfo, so that every return from log_udp_send frees it. A copy would
// free the same list twice.
class address_list {
 public:
  address_list() = default;
  address_list(const address_list&) = delete;
  address_list& operator=(const address_list&) = delete;
  ~address_list() noexcept {
    if (list != nullptr) freeaddrinfo(list);
  }
  addrinfo* list = nullptr;
};

}  // namespace

std::string log_udp_message(std::string_view id, std::string_view adif) {
  std::string out;
  put32(out, kMagic);
  put32(out, kSchema);
  put32(out, kLoggedAdif);
  put_string(out, id);
  put_string(out, adif);
  return out;
}

std::string log_udp_send(const std::string& host_port, std::string_view datagram) {
  // The last colon parts host and port, since an IPv6 address has colons of its own; its brackets
  // come off below because getaddrinfo takes the bare address.
  const std::size_t colon = host_port.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == host_port.size())
    return "LOGUDP=" + host_port + ": not host:port";
  std::string host = host_port.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const std::string port = host_port.substr(colon + 1);
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  address_list found;
  if (const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found.list); rc != 0)
    return "LOGUDP=" + host_port + ": " + gai_strerror(rc);
  int error = 0;
  for (const addrinfo* a = found.list; a != nullptr; a = a->ai_next) {
    // Non-blocking, so a send that would have to wait fails instead of holding up the caller.
    const unique_fd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
      error = errno;
      continue;
    }
    if (::sendto(fd.get(), datagram.data(), datagram.size(), 0, a->ai_addr, a->ai_addrlen) ==
        static_cast<ssize_t>(datagram.size()))
      return {};
    // If no address works, the message names the last failure.
    error = errno;
  }
  return "LOGUDP=" + host_port + ": " + std::strerror(error);
}
