// The command driver: calls in, replies and events out in the order the page sees them.
#include <gtest/gtest.h>

#include <sstream>

#include "headless_driver.hpp"

namespace orv::tools {
namespace {

using json = nlohmann::ordered_json;

std::vector<json> run(const std::string& input) {
    shell::headless::Harness h;
    std::istringstream in(input);
    std::ostringstream out;
    run_headless_driver(driver_builder(), h, in, out);
    std::vector<json> lines;
    std::istringstream o(out.str());
    for (std::string l; std::getline(o, l);) lines.push_back(json::parse(l));
    return lines;
}

TEST(HeadlessDriver, CallsRepliesEventsAndDriverCommands) {
    auto lines = run(R"({"id":1,"cmd":"echo","args":{"gameId":"duskfall"}}
{"id":2,"cmd":"later"}
{"id":3,"cmd":"emit","args":{"event":"download://progress","payload":{"percent":5}}}
{"id":4,"cmd":"get_nothing"}
{"id":5,"cmd":"plugin:window|show"}
{"id":6,"cmd":"driver:state"}
not json
{"id":8,"cmd":"driver:tray_menu","args":{"id":5}}
{"id":9,"cmd":"echo","args":[1]}
)");
    ASSERT_GE(lines.size(), 11u);
    EXPECT_EQ(lines[0], (json{{"id", 1}, {"ok", true}, {"value", {{"gameId", "duskfall"}}}}));
    // The event reaches the page before the reply of the command that sent it.
    EXPECT_EQ(lines[1], (json{{"event", "download://progress"}, {"window", "main"}, {"payload", {{"percent", 5}}}}));
    EXPECT_EQ(lines[2], (json{{"id", 3}, {"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(lines[3], (json{{"id", 4}, {"ok", false}, {"error", "команда get_nothing не найдена"}}));
    EXPECT_EQ(lines[4]["id"], 5);
    EXPECT_EQ(lines[5]["id"], 6);
    EXPECT_EQ(lines[5]["value"]["windows"]["main"]["visible"], true);
    EXPECT_FALSE(lines[6]["ok"]);
    // Mistyped members fall back instead of failing the driver.
    EXPECT_EQ(lines[7], (json{{"id", 8}, {"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(lines[8], (json{{"id", 9}, {"ok", false}, {"error", "неверные аргументы команды echo: ожидается объект"}}));
    EXPECT_EQ(lines[9], (json{{"id", 2}, {"ok", true}, {"value", "later"}}));  // answered after the input ended
    EXPECT_EQ(lines.back(), (json{{"exit", 0}}));
}

TEST(HeadlessDriver, ReloadDropsAnswersOnTheirWay) {
    auto lines = run(R"({"id":1,"cmd":"later"}
{"id":2,"cmd":"driver:reload"}
{"id":3,"cmd":"echo"}
)");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], (json{{"id", 1}, {"dropped", true}}));
    EXPECT_EQ(lines[1], (json{{"id", 2}, {"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(lines[2], (json{{"id", 3}, {"ok", true}, {"value", json::object()}}));
    EXPECT_EQ(lines[3], (json{{"exit", 0}}));
}

TEST(HeadlessDriver, ProgramExitEndsTheRun) {
    auto lines = run(R"({"id":1,"cmd":"plugin:process|exit","args":{"code":4}}
{"id":2,"cmd":"echo"}
)");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (json{{"exit", 4}}));
}

}  // namespace
}  // namespace orv::tools
