#pragma once
// The desktop state that App holds and what start-up and the commands need of desktop integration.
#include "runtime/notify.hpp"

namespace orv::desktop {

// Woken by cancel_launcher_update; a wake-up is not stored.
using UpdateCancel = Notify;

}  // namespace orv::desktop
