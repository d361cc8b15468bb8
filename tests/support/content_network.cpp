/*
 * Serves a generated build from two loopback HTTP servers that share one handler, answer(), which
 * gets the index of the host that was asked. A request is matched by its exact path against
 * scripted faults, then against the endpoint table and the build's objects. Faults, table and hook
 * may change while server threads run, so mu_ guards them. The servers keep their own request
 * logs, and the counting methods read those.
 */
#include "support/content_network.hpp"

#include "tact/endpoints.hpp"

namespace orv::test {

ContentNetwork::ContentNetwork(testgen::Build build, std::string product)
    : build_(std::move(build)), product_(std::move(product)) {
    for (int i = 0; i < 2; ++i) {
        servers_.push_back(std::make_unique<HttpServer>(HttpServer::Options{.tls = false, .threads = 4}));
        servers_.back()->fallback([this, i](const ServerRequest& rq) { return answer(i, rq); });
    }
    // The build's CDN path: the part of any object path before "/config/" or "/data/".
    std::string cdn_path;
    // With the path "/a/b/config/x" the cut is 4 and the prefix "a/b"; with "//config/x" the cut
    // is 1 and the prefix is empty.
    if (!build_.objects.empty()) {
        const std::string& any = build_.objects.begin()->first;
        std::size_t cut = any.find("/config/");
        if (cut == std::string::npos) cut = any.find("/data/");
        cdn_path = any.substr(1, cut - 1);
    }
    cdns_ = testgen::write_cdns_table({{"eu", cdn_path, host(0) + " " + host(1)}});
}

std::string ContentNetwork::host(int i) const { return "127.0.0.1:" + std::to_string(servers_[i]->port()); }
std::string ContentNetwork::patch_base() const { return servers_[0]->url(""); }

void ContentNetwork::set_cdns(std::string table) {
    std::lock_guard lk(mu_);
    cdns_ = std::move(table);
}

// Needs a build with at least one object, because the prefix is cut from the first object's path.
std::string ContentNetwork::object_path(std::string_view kind, std::string_view name) const {
    // The hosts serve what the build names; the prefix is the same for every object.
    const std::string& any = build_.objects.begin()->first;
    std::size_t cut = any.find("/config/");
    if (cut == std::string::npos) cut = any.find("/data/");
    return tact::cdn_object_path(any.substr(1, cut - 1), kind, name).value();
}

// Replaces an earlier script for the same host and path and starts it from its first fault. With
// both hosts chosen, each gets its own copy and steps through it separately.
void ContentNetwork::fault(const std::string& path, std::vector<CdnFault> faults, int host, bool repeat_last) {
    std::lock_guard lk(mu_);
    for (int i = 0; i < 2; ++i)
        if (host < 0 || host == i) faults_[{i, path}] = Script{faults, 0, repeat_last};
}

void ContentNetwork::clear_faults() {
    std::lock_guard lk(mu_);
    faults_.clear();
}

void ContentNetwork::on_request(std::function<void(int, const ServerRequest&)> hook) {
    std::lock_guard lk(mu_);
    hook_ = std::move(hook);
}

std::size_t ContentNetwork::count(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& s : servers_)
        for (const auto& r : s->requests()) n += r.path == path;
    return n;
}

std::size_t ContentNetwork::total_requests() const {
    return servers_[0]->request_count() + servers_[1]->request_count();
}

void ContentNetwork::clear_log() {
    for (auto& s : servers_) s->clear_log();
}

Reply ContentNetwork::answer(int host, const ServerRequest& rq) {
    std::optional<CdnFault> f;
    std::function<void(int, const ServerRequest&)> hook;
    std::string body;
    bool found = false;
    {
        std::lock_guard lk(mu_);
        hook = hook_;
        if (auto it = faults_.find({host, rq.path}); it != faults_.end()) {
            Script& s = it->second;
            if (s.next < s.faults.size()) {
                f = s.faults[s.next];
                // With one fault and no repeat, next goes from 0 to 1 and the second request is
                // served normally. With repeat_last it stays at 0, so the fault is given again.
                if (s.next + 1 < s.faults.size() || !s.repeat_last) ++s.next;
            }
        }
        if (rq.path == cdns_path()) {
            body = cdns_;
            found = true;
        } else if (auto o = build_.objects.find(rq.path); o != build_.objects.end()) {
            body = o->second;
            found = true;
        }
    }
    // Called with mu_ released, so the hook may itself call fault() or set_cdns(). This request's
    // fault and body are already picked, so such changes show from the next request on.
    if (hook) hook(host, rq);
    if (!found && !f) return text_reply(404, "not found");
    if (!f) return bytes_reply(rq, body);
    if (f->status != 0) {
        Reply r = text_reply(f->status, "fault");
        r.delay = f->delay;
        return r;
    }
    if (f->drop) return Reply{.close_without_answer = true};
    Reply r = bytes_reply(rq, body, f->ignore_range);
    r.delay = f->delay;
    if (f->short_body && !r.body.empty()) {
        r.body.pop_back();
        // The server takes Content-Length from the shortened body, so a Content-Range left in
        // place would contradict it.
        std::erase_if(r.headers, [](const auto& h) { return h.first == "Content-Range"; });
    }
    if (f->altered && !r.body.empty()) r.body[0] = static_cast<char>(r.body[0] ^ 0x5a);
    if (f->stall) r.stall_after = r.body.size() / 2;
    return r;
}

}  // namespace orv::test
