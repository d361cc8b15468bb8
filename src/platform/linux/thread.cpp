/*
 * Runs a function on a temporary thread with a requested stack size and blocks until it finishes;
 * false means the function did not run.
 */
#include "platform/thread.hpp"

#include <pthread.h>

namespace orv::platform {

bool run_on_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t t;
    auto* arg = const_cast<std::function<void()>*>(&fn);
    const int rc = pthread_create(
        &t, &attr,
        [](void* p) -> void* {
            (*static_cast<std::function<void()>*>(p))();
            return nullptr;
        },
        arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    // The thread uses the caller's fn through a pointer, so fn must stay alive until this join
    // returns.
    pthread_join(t, nullptr);
    return true;
}

}  // namespace orv::platform
