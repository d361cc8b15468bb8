#pragma once
// A loopback game login server for the hand-off tests, on HttpServer:
//
//   orv::test::GameLoginServer ls;                   // game `login` = ls.url()
//   ls.set([](auto& s) { s.portal = "host with blank"; s.accounts = GameLoginServer::Accounts::Garbage; });
//   ls.expect_ticket("TC-1");                        // gameAccounts/ wants Basic base64("TC-1:")
//   ls.basic_headers()                               // what gameAccounts/ was shown
//
// GET /hnetserver/portal/ answers the portal text; GET /hnetserver/gameAccounts/ answers the account list
// when the Basic header carries the expected ticket, 401 otherwise. POST /hnetserver/login/ records the
// body and answers `login_status`/`login_body`; POST /hnetserver/refreshLoginTicket/ records the Basic
// header, runs `during_check` and answers `check_status`/`check_body` (or closes without an answer).
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_server.hpp"

namespace orv::test {

class GameLoginServer {
public:
    enum class Accounts { List, Empty, Status500, Garbage };
    struct Switches {
        std::string portal = " 127.0.0.1:8085\r\n";
        int portal_status = 200;
        int portal_failures = 0;  // the first this many portal requests answer 500
        Accounts accounts = Accounts::List;
        std::vector<std::string> names = {"PLAYER1", "PLAYER2"};
        int login_status = 200;
        std::string login_body = R"({"login_ticket":"TC-login-0001"})";
        int check_status = 200;
        std::string check_body = R"({"is_expired":false})";
        bool check_closes = false;
        std::function<void()> during_check;  // on the server's thread, before the answer
    };

    GameLoginServer();
    std::string url() const { return server_.url(""); }
    HttpServer& server() { return server_; }
    void set(const std::function<void(Switches&)>& change);
    void expect_ticket(std::string ticket);
    std::vector<std::string> basic_headers() const;
    std::vector<std::string> login_bodies() const;
    std::vector<std::string> check_headers() const;

private:
    Reply portal();
    Reply accounts(const ServerRequest& rq);
    Reply login(const ServerRequest& rq);
    Reply check(const ServerRequest& rq);

    mutable std::mutex mu_;
    Switches sw_;
    std::string ticket_;
    std::vector<std::string> basic_;
    std::vector<std::string> login_bodies_;
    std::vector<std::string> check_headers_;
    HttpServer server_;
};

}  // namespace orv::test
