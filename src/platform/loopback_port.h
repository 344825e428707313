// Whether a TCP port on 127.0.0.1 can be listened on right now: binds a listening socket and closes
// it at once. SO_REUSEADDR is set, as any server sets it, so the TIME_WAIT left by a server that
// was just killed does not count as "taken"; a socket that is listening there does.
#pragma once

#include "base/result.h"

#include <cstdint>

namespace ts::platform {

// Ok when the port could be bound; otherwise the system's reason.
Status try_bind_loopback_port(std::uint16_t port);

}  // namespace ts::platform
