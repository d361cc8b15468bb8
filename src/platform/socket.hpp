#pragma once
// Socket options the HTTP client sets on connections it opens.
#include <cstdint>

namespace orv::platform {

// How many unanswered keep-alive probes close an idle connection; best effort.
void set_keepalive_probes(std::intptr_t socket, int probes);

}  // namespace orv::platform
