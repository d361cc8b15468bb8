#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "platform/socket.hpp"

namespace orv::platform {

void set_keepalive_probes(std::intptr_t socket, int probes) {
    (void)::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

}  // namespace orv::platform
