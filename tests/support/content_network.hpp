#pragma once
// A loopback content network: two CDN hosts serving one generated build at the exact paths its
// configurations name ("//" kept when the CDN path is empty), and the patch service's
// "/{product}/cdns" table naming both hosts.
//
//   orv::test::ContentNetwork net(orv::testgen::make_build(spec));
//   tuning.patch_base = net.patch_base();
//   net.fault(net.data_path(name), {{.status = 503}}, /*host*/ 0);  // per-path faults, in sequence
//   net.count(path)                                                   // requests over both hosts
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_server.hpp"
#include "support/tact_build.hpp"

namespace orv::test {

struct CdnFault {
    int status = 0;              // answer this status with a short text body
    bool ignore_range = false;   // the whole object with 200
    bool short_body = false;     // the answer one byte short
    bool altered = false;        // the first byte of the answer flipped
    bool stall = false;          // head and half the body, then silence
    bool drop = false;           // close without an answer
    std::chrono::milliseconds delay{0};
};

class ContentNetwork {
public:
    explicit ContentNetwork(testgen::Build build, std::string product = "orvgame");

    // "127.0.0.1:PORT" of host 0 or 1.
    std::string host(int i) const;
    // The patch service's base ("http://127.0.0.1:PORT" of host 0).
    std::string patch_base() const;
    const std::string& product() const { return product_; }
    const testgen::Build& build() const { return build_; }
    std::string cdns_path() const { return "/" + product_ + "/cdns"; }
    // The endpoint table served; by default one row "eu" with both hosts and the build's CDN path.
    void set_cdns(std::string table);

    std::string object_path(std::string_view kind, std::string_view name) const;
    std::string data_path(std::string_view name) const { return object_path("data", name); }

    // Faults for requests of `path` to host `host` (-1: both), one per request in order; after the
    // last the path is served normally, or keeps the last fault with `repeat_last`.
    void fault(const std::string& path, std::vector<CdnFault> faults, int host = -1, bool repeat_last = false);
    void always(const std::string& path, CdnFault f, int host = -1) { fault(path, {f}, host, true); }
    void clear_faults();
    // Runs before each request is answered (on a server thread).
    void on_request(std::function<void(int host, const ServerRequest&)> hook);

    // Requests of `path` over both hosts; all requests of one host.
    std::size_t count(std::string_view path) const;
    std::vector<ServerRequest> requests(int host) const { return servers_[host]->requests(); }
    std::size_t total_requests() const;
    void clear_log();
    HttpServer& server(int i) { return *servers_[i]; }

private:
    Reply answer(int host, const ServerRequest& rq);

    testgen::Build build_;
    std::string product_;
    std::vector<std::unique_ptr<HttpServer>> servers_;
    mutable std::mutex mu_;
    std::string cdns_;
    struct Script {
        std::vector<CdnFault> faults;
        std::size_t next = 0;
        bool repeat_last = false;
    };
    std::map<std::pair<int, std::string>, Script> faults_;
    std::function<void(int, const ServerRequest&)> hook_;
};

}  // namespace orv::test
