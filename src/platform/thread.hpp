#pragma once
// A thread with a stack of a given size, for work that needs more than the default (the application
// context is built on 8 MiB).
#include <cstddef>
#include <functional>

namespace orv::platform {

// Runs `fn` on a new thread with `stack_bytes` of stack and waits for it; false when the thread could
// not be made (then `fn` did not run).
bool run_on_stack(std::size_t stack_bytes, const std::function<void()>& fn);

}  // namespace orv::platform
