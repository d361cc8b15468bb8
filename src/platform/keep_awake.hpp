#pragma once
// Keeping the computer from going to sleep while long work runs. The display may still turn off.
#include <memory>
#include <string>

#include "core/result.hpp"

namespace orv::platform {

// A granted request: the system stays awake until this is destroyed.
class AwakeHold {
public:
    virtual ~AwakeHold() = default;
};

// The seam job code asks through, so tests can see every request and its release.
class KeepAwake {
public:
    virtual ~KeepAwake() = default;
    // Blocks until the system answers. Msg with the system's reason when there is no such service or it
    // refused; the caller goes on without the hold.
    virtual Result<std::unique_ptr<AwakeHold>> hold() const = 0;
};

// The system's sleep inhibitor (logind, on the system bus).
const KeepAwake& system_keep_awake();

// logind's sleep inhibitor on the bus at a D-Bus `address` (tests bring a bus of their own).
std::unique_ptr<KeepAwake> logind_keep_awake(std::string address);

}  // namespace orv::platform
