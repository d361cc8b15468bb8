/*
 * Starts logging into a folder on construction, then flushes and reads the files back whenever a
 * test asks for the text or counts a phrase in it.
 */
#pragma once
// Every log event from debug up, written to files in a folder while the capture lives.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/env.hpp"
#include "core/log.hpp"
#include "support/temp_dir.hpp"

namespace orv::test {

class LogCapture {
  public:
    explicit LogCapture(std::filesystem::path dir) : dir_(std::move(dir)) {
        log::LogOptions o;
        o.env = fixed_env({{log::kFilterEnv, "debug"}});
        handle_ = log::init_logging(dir_, o);
        EXPECT_TRUE(handle_.has_value());
    }
    std::string text() {
        log::flush();
        std::string all;
        // Directory order is unspecified, so text from different files may not follow time order.
        for (const auto& e : std::filesystem::directory_iterator(dir_)) all += orv::testing::slurp(e.path());
        return all;
    }
    std::size_t count(const std::string& what) {
        const std::string all = text();
        std::size_t n = 0;
        // Advancing by one character counts overlaps: "aa" occurs twice in "aaa".
        for (auto p = all.find(what); p != std::string::npos; p = all.find(what, p + 1)) ++n;
        return n;
    }

  private:
    std::filesystem::path dir_;
    std::optional<log::LogHandle> handle_;
};

}  // namespace orv::test
