#include "platform/loopback_port.h"

#include "base/os_error.h"
#include "platform/unique_fd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <cerrno>

namespace ts::platform {

Status try_bind_loopback_port(std::uint16_t port) {
  UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return fail(os_error_text(errno));
  int yes = 1;
  if (::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) {
    return fail(os_error_text(errno));
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return fail(os_error_text(errno));
  }
  // The probe goes as far as listen, as a server would, so a failure there also counts as taken.
  if (::listen(sock.get(), 1) != 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace ts::platform
