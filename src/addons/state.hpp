#pragma once
// The addon state that App holds.
#include "runtime/async_mutex.hpp"

namespace orv::addons {

// Held by every addon operation for the whole of its work: one runs at a time, for all games.
using AddonsLock = AsyncMutex;

}  // namespace orv::addons
