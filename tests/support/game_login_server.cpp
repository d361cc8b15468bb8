/*
 * Answers the four login paths from one set of switches, which a test can change between requests.
 * The server's threads and the test's thread meet at mu_, which guards the switches, the expected
 * ticket and the recorded requests. What a request carried is recorded before its answer is built,
 * so refused tickets show up in the records too.
 */
#include "support/game_login_server.hpp"

#include <nlohmann/json.hpp>

#include "core/base64.hpp"

namespace orv::test {

// server_ is the last member and so is destroyed first, which joins its threads while the state
// these handlers use still exists.
GameLoginServer::GameLoginServer() {
    server_.route("/hnetserver/portal/", [this](const ServerRequest&) { return portal(); });
    server_.route("/hnetserver/gameAccounts/", [this](const ServerRequest& rq) { return accounts(rq); });
    server_.route("/hnetserver/login/", [this](const ServerRequest& rq) { return login(rq); });
    server_.route("/hnetserver/refreshLoginTicket/", [this](const ServerRequest& rq) { return check(rq); });
}

// The change runs under mu_, so it must not call this object's locking methods.
void GameLoginServer::set(const std::function<void(Switches&)>& change) {
    std::lock_guard lk(mu_);
    change(sw_);
}

void GameLoginServer::expect_ticket(std::string ticket) {
    std::lock_guard lk(mu_);
    ticket_ = std::move(ticket);
}

std::vector<std::string> GameLoginServer::basic_headers() const {
    std::lock_guard lk(mu_);
    return basic_;
}

std::vector<std::string> GameLoginServer::login_bodies() const {
    std::lock_guard lk(mu_);
    return login_bodies_;
}

std::vector<std::string> GameLoginServer::check_headers() const {
    std::lock_guard lk(mu_);
    return check_headers_;
}

Reply GameLoginServer::login(const ServerRequest& rq) {
    std::lock_guard lk(mu_);
    // A request with another method is refused before it is recorded.
    if (rq.method != "POST") return text_reply(405, "");
    login_bodies_.push_back(rq.body);
    return text_reply(sw_.login_status, sw_.login_body);
}

Reply GameLoginServer::check(const ServerRequest& rq) {
    std::function<void()> during;
    {
        std::lock_guard lk(mu_);
        if (rq.method != "POST") return text_reply(405, "");
        check_headers_.push_back(rq.header("Authorization").value_or(""));
        during = sw_.during_check;
    }
    // Runs unlocked so that it can call set(). The answer is read from the switches afterwards and
    // shows what it changed.
    if (during) during();
    std::lock_guard lk(mu_);
    Reply r = text_reply(sw_.check_status, sw_.check_body);
    r.close_without_answer = sw_.check_closes;
    return r;
}

Reply GameLoginServer::portal() {
    std::lock_guard lk(mu_);
    if (sw_.portal_failures > 0) {
        // With portal_failures at 2, two requests get 500 and the third gets the configured
        // status.
        --sw_.portal_failures;
        return text_reply(500, "");
    }
    return text_reply(sw_.portal_status, sw_.portal);
}

Reply GameLoginServer::accounts(const ServerRequest& rq) {
    auto auth = rq.header("Authorization").value_or("");
    std::lock_guard lk(mu_);
    basic_.push_back(auth);
    // The ticket is the user name and the password is empty, hence the colon: "TC-1" is compared
    // as the base64 of "TC-1:".
    if (auth != "Basic " + base64_encode(ticket_ + ":")) return text_reply(401, "{\"error\":\"bad ticket\"}");
    nlohmann::json list = nlohmann::json::array();
    switch (sw_.accounts) {
        case Accounts::List:
            for (const auto& n : sw_.names) list.push_back({{"display_name", n}, {"id", 7}});
            break;
        case Accounts::Empty: break;
        case Accounts::Status500: return text_reply(500, "{\"error\":\"internal\"}");
        case Accounts::Garbage: return text_reply(200, "<html>oops</html>");
    }
    return text_reply(200, nlohmann::json{{"game_accounts", list}}.dump());
}

}  // namespace orv::test
