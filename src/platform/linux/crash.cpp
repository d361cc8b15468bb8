/*
 * Puts one handler on a fixed set of fatal signals, remembers what handled each before, and gives
 * that back on removal. When a signal arrives, the handler runs the stored hook, restores the
 * saved action and raises the signal again.
 */
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <iterator>

#include "platform/crash.hpp"

namespace orv::platform {

namespace {

// The position in this list is also the index into g_prev_actions, so both must keep the same
// order.
constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_prev_actions[std::size(kFatalSignals)];
std::atomic<void (*)(const char*)> g_on_fatal{nullptr};
bool g_installed = false;
alignas(16) char g_alt_stack[64 * 1024];

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGABRT: return "SIGABRT";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
    }
    return "signal";
}

void on_fatal_signal(int sig, siginfo_t*, void*) {
    if (auto hook = g_on_fatal.load()) hook(signal_name(sig));
    // Hand the signal to whoever had it before (normally the default action, which ends the process).
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i)
        if (kFatalSignals[i] == sig) ::sigaction(sig, &g_prev_actions[i], nullptr);
    // A signal is blocked while its own handler runs, so raise() would leave it pending without
    // this unblock. The _exit is reached only if the earlier action returns or ignores the signal;
    // SIGSEGV, 11, then gives status 139.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

}  // namespace

void install_fatal_signal_hook(void (*on_fatal)(const char*)) {
    if (g_installed) return;
    // Stored before any handler is installed, so a signal arriving during the loop below already
    // finds the hook.
    g_on_fatal.store(on_fatal);
    stack_t ss{};
    ss.ss_sp = g_alt_stack;
    ss.ss_size = sizeof g_alt_stack;
    ::sigaltstack(&ss, nullptr);  // lets a stack overflow on this thread still be reported
    struct sigaction sa {};
    sa.sa_sigaction = on_fatal_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) ::sigaction(kFatalSignals[i], &sa, &g_prev_actions[i]);
    g_installed = true;
}

void remove_fatal_signal_hook() {
    if (!g_installed) return;
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) ::sigaction(kFatalSignals[i], &g_prev_actions[i], nullptr);
    g_on_fatal.store(nullptr);
    g_installed = false;
}

WallTime wall_clock_signal_safe() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return {ts.tv_sec, ts.tv_nsec};
}

}  // namespace orv::platform
