/*
 * Runs invented environments and system product data through the device name calculation and
 * compares the complete result. Each row supplies the variables, build number and product text, so
 * the machine running the test has no influence. A host name comes first with the product in
 * parentheses; either can stand alone, and a fixed name steps in without both.
 */
#include <gtest/gtest.h>

#include "account/device_name.hpp"

namespace orv::account {
namespace {

TEST(DeviceName, HostAndProductComposeWithTheRulesOfTheBuildNumber) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::string> build, product;
        std::string want;
    };
    const std::string long_host(70, 'h');
    // Build 22000 already turns "Windows 10 Pro" into 11; blanks, trailing letters or an oversized
    // number void the build. An empty COMPUTERNAME does not fall back to HOSTNAME, but an invalid
    // UTF-8 one does. The limit is 64 characters, not bytes: 60 plus " (Ж)" fits exactly.
    const std::vector<Case> cases = {
        {{{"COMPUTERNAME", "DESKTOP-1"}}, "22631", "Windows 10 Pro", "DESKTOP-1 (Windows 11 Pro)"},
        {{{"COMPUTERNAME", "DESKTOP-1"}}, "19045", "Windows 10 Pro", "DESKTOP-1 (Windows 10 Pro)"},
        {{{"COMPUTERNAME", "D"}}, "+22000", "Windows 10 Home", "D (Windows 11 Home)"},
        {{{"COMPUTERNAME", "D"}}, "22631", "Windows 10", "D (Windows 10)"},
        {{{"COMPUTERNAME", "D"}}, " 22631", "Windows 10 Pro", "D (Windows 10 Pro)"},
        {{{"COMPUTERNAME", "D"}}, "22631a", "Windows 10 Pro", "D (Windows 10 Pro)"},
        {{{"COMPUTERNAME", "D"}}, "99999999999", "Windows 10 Pro", "D (Windows 10 Pro)"},
        {{{"COMPUTERNAME", " my\tbig\n  box "}}, std::nullopt, std::nullopt, "my big box"},
        {{{"COMPUTERNAME", ""}, {"HOSTNAME", "other"}}, std::nullopt, "Debian 12", "Debian 12"},
        {{{"HOSTNAME", "deb"}}, std::nullopt, "Debian\x01GNU", "deb (Debian GNU)"},
        {{}, std::nullopt, std::nullopt, "Orvellin Launcher"},
        {{{"COMPUTERNAME", "\xff"}, {"HOSTNAME", "h"}}, std::nullopt, "", "h"},
        {{{"COMPUTERNAME", long_host}}, std::nullopt, std::nullopt, std::string(64, 'h')},
        {{{"COMPUTERNAME", std::string(50, 'x')}}, std::nullopt, "Windows 10 Pro", std::string(50, 'x') + " (Windows 10 P"},
        {{{"COMPUTERNAME", std::string(60, 'x')}}, std::nullopt, "Ж", std::string(60, 'x') + " (Ж)"},
    };
    for (const auto& c : cases) {
        auto got = compute_device_name(fixed_env(c.env), platform::OsProduct{c.build, c.product});
        EXPECT_EQ(got, c.want) << c.want;
    }
}

}  // namespace
}  // namespace orv::account
