#pragma once
// The one command dispatcher: 47 names, each synchronous (body on the event-loop thread) or
// asynchronous (body as a detached task of the async runtime).
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "core/result.hpp"
#include "shell/app.hpp"

namespace orv::app {

enum class Mode { Sync, Async };
enum class ArgType {
    Text, Bool, Integer, Unsigned, Object, TextList,
    Record,  // an object or an array: a record the body reads itself (settings, the shop's `query`)
    U32,     // 0 to 4294967295
};

struct ArgSpec {
    std::string_view key;
    ArgType type;
    bool optional = false;  // absent or null means none
};

using SyncBody = Result<nlohmann::ordered_json> (*)(App&, const shell::Invoke&);
using AsyncBody = asio::awaitable<Result<nlohmann::ordered_json>> (*)(std::shared_ptr<App>, shell::Invoke);

struct Command {
    std::string_view name;
    Mode mode;
    std::vector<ArgSpec> args;
    SyncBody sync = nullptr;
    AsyncBody async = nullptr;
    // A synchronous body that hands the call's resolver on and answers later; only a failure it
    // returns is answered at once.
    bool deferred = false;
};

// Every command, in the order of the UI's table.
std::span<const Command> commands();
// Exact, case-sensitive match on the whole name; nullptr otherwise.
const Command* find_command(std::string_view name);

// Checks every declared argument (presence and type) with the framework's texts.
Result<void> check_args(const Command& cmd, const shell::Invoke& inv);

// The framework's handler for every call not addressed to an extension. False for a name that is not
// a command (the framework then answers with its not-found text).
bool invoke_handler(shell::Invoke& inv);

}  // namespace orv::app
