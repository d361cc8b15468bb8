#pragma once
// Last words of a crashing process: a hook run on the fatal signals (bad memory access, abort,
// bus error, arithmetic fault, illegal instruction), on a stack of its own so a stack overflow is
// reported too.
#include <cstdint>

namespace orv::platform {

// `on_fatal` runs inside the signal handler with the signal's name ("SIGSEGV"...): it may only do
// async-signal-safe work (no allocation, no locks). Afterwards the signal gets its previous handling,
// which normally ends the process. A second install replaces nothing until the first is removed.
void install_fatal_signal_hook(void (*on_fatal)(const char* signal_name));
void remove_fatal_signal_hook();

struct WallTime {
    std::int64_t seconds = 0;  // since 1970-01-01 UTC
    std::int64_t nanoseconds = 0;
};
// The wall clock, callable from a signal handler.
WallTime wall_clock_signal_safe();

}  // namespace orv::platform
