#pragma once
// The one error type of the launcher, with its full (log) and short (player) texts.
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace orv {

enum class IoKind { NotFound, AccessDenied, TimedOut, Other };

class Error {
public:
    struct Http {
        std::string description;          // the client's own description
        std::vector<std::string> causes;  // outermost first
        bool timeout = false;             // an expired time limit somewhere in the chain
        bool connect = false;             // the connection could not be established
        std::optional<long> status;       // set when the failure is an error status
        bool building = false;            // the request could not be built (address, header): nothing sent
    };
    struct Io {
        std::string description;
        IoKind kind = IoKind::Other;
        std::optional<int> raw_code;      // the OS error number, when the OS gave one
    };
    struct Json { std::string text; };
    struct Zip { std::string text; };
    struct Checksum { std::string path; };
    struct Cancelled {};
    struct Msg { std::string text; };

    using Variant = std::variant<Http, Io, Json, Zip, Checksum, Cancelled, Msg>;

    Error(Http v) : v_(std::move(v)) {}
    Error(Io v) : v_(std::move(v)) {}
    Error(Json v) : v_(std::move(v)) {}
    Error(Zip v) : v_(std::move(v)) {}
    Error(Checksum v) : v_(std::move(v)) {}
    Error(Cancelled v) : v_(v) {}
    Error(Msg v) : v_(std::move(v)) {}

    static Error http(std::string description, std::vector<std::string> causes = {}, bool timeout = false,
                      bool connect = false, std::optional<long> status = std::nullopt);
    // From an OS error number; `what` names the operation and object ("open /x/y").
    static Error io_errno(int err, const std::string& what);
    static Error io(const std::error_code& ec, const std::string& what);
    static Error io(std::string description, IoKind kind = IoKind::Other, std::optional<int> raw = std::nullopt);
    static Error json(std::string text) { return Error(Json{std::move(text)}); }
    static Error zip(std::string text) { return Error(Zip{std::move(text)}); }
    static Error checksum(std::string path) { return Error(Checksum{std::move(path)}); }
    static Error cancelled() { return Error(Cancelled{}); }
    static Error msg(std::string text) { return Error(Msg{std::move(text)}); }

    const Variant& variant() const { return v_; }
    template <class T>
    bool is() const { return std::holds_alternative<T>(v_); }
    template <class T>
    const T* get() const { return std::get_if<T>(&v_); }
    template <class T>
    T* get() { return std::get_if<T>(&v_); }
    bool is_cancelled() const { return is<Cancelled>(); }

private:
    Variant v_;
};

// Maps an OS error number to the kind the player texts distinguish.
IoKind io_kind_of_errno(int err);
// The disk is full: ENOSPC or EDQUOT.
bool is_disk_full_code(int err);

std::string error_text(const Error& e);     // full text, for the log
std::string user_message(const Error& e);   // short Russian text, for the player
std::string debug_string(const Error& e);   // variant name and payload, developers only
// The failure answer of an IPC command: a JSON string with the short text.
// Writes WARN "shown to the player in short" when the two texts differ.
nlohmann::json to_invoke_error(Error e);

}  // namespace orv
