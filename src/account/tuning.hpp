#pragma once
// Time limits of the account service and the browser sign-in. Tests shrink them; the product never does.
#include <chrono>

namespace orv::account {

struct Tuning {
    std::chrono::milliseconds request_limit{10'000};   // every account-service request, reply included
    std::chrono::milliseconds sign_in_wait{300'000};   // from the browser's opening to the redirect
    std::chrono::milliseconds callback_read{5'000};    // the one read of a loopback connection
};

}  // namespace orv::account
