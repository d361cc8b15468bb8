/*
 * Turns a list of files into a JSON manifest of SHA-256 digests, signs it, and serves both under
 * /m/ on two content hosts. Publishing goes from the digests to the signature to the routes, and
 * the other methods replace a single answer on one mirror or read its request log.
 */
#include "support/mirror_hosts.hpp"

#include <nlohmann/json.hpp>

namespace orv::test {

MirrorHosts::MirrorHosts() {
    hosts_.push_back(std::make_unique<ContentHost>());
    hosts_.push_back(std::make_unique<ContentHost>());
}

std::string MirrorHosts::base(int mirror) const { return hosts_[mirror]->url("/m"); }

std::string MirrorHosts::manifest_of(const std::vector<MirrorFile>& files) {
    auto doc = nlohmann::ordered_json::array();
    for (const auto& f : files) {
        nlohmann::ordered_json e{{"path", f.path}, {"sha256", sha256_hex(f.data)}, {"size", f.data.size()}};
        if (f.archive) e["archive"] = true;
        if (f.chunk_size > 0) {
            e["chunk_size"] = f.chunk_size;
            auto chunks = nlohmann::ordered_json::array();
            // The last chunk may be short: 10 bytes with chunk_size 4 give digests at offsets 0, 4
            // and 8, the last over 2 bytes. An empty file gets an empty array.
            for (std::size_t off = 0; off < f.data.size(); off += f.chunk_size)
                chunks.push_back(sha256_hex(std::string_view(f.data).substr(off, f.chunk_size)));
            e["chunks"] = chunks;
        }
        doc.push_back(e);
    }
    return doc.dump();
}

void MirrorHosts::publish(const std::vector<MirrorFile>& files, int only) {
    const std::string manifest = manifest_of(files);
    for (int i = 0; i < 2; ++i) {
        if (only >= 0 && i != only) continue;
        // Files go up before the manifest, so a client that sees the new manifest can already
        // fetch what it names.
        for (const auto& f : files) serve_file(i, f.path, f.data);
        publish_manifest(i, manifest);
    }
}

void MirrorHosts::publish_manifest(int mirror, std::string body) {
    // Host 0 signs for either mirror, so one public key verifies both. The signature must be made
    // before body is moved away.
    std::string sig = hosts_[0]->signer().sign_hex(body) + "\n";
    hosts_[mirror]->publish_with_signature(full(kManifest), std::move(body), std::move(sig));
}

void MirrorHosts::publish_manifest_signed_as(int mirror, std::string body, std::string signature_text) {
    hosts_[mirror]->publish_with_signature(full(kManifest), std::move(body), std::move(signature_text));
}

void MirrorHosts::serve_file(int mirror, const std::string& path, std::string data, std::size_t throttle_bps) {
    hosts_[mirror]->server().route(full(path), [data = std::move(data), throttle_bps](const ServerRequest& rq) {
        Reply r = bytes_reply(rq, data);
        r.throttle_bps = throttle_bps;
        return r;
    });
}

void MirrorHosts::route(int mirror, const std::string& path, std::function<Reply(const ServerRequest&)> handler) {
    hosts_[mirror]->server().route(full(path), std::move(handler));
}

std::size_t MirrorHosts::hits(int mirror, const std::string& path) const { return hosts_[mirror]->hits(full(path)); }

std::vector<std::string> MirrorHosts::paths(int mirror) const {
    std::vector<std::string> out;
    // "/m/bin/game.exe" is reported as "bin/game.exe"; a path outside the base stays whole.
    for (const auto& r : hosts_[mirror]->server().requests()) out.push_back(r.path.substr(r.path.rfind("/m/") == 0 ? 3 : 0));
    return out;
}

void MirrorHosts::clear_logs() {
    for (auto& h : hosts_) h->server().clear_log();
}

}  // namespace orv::test
