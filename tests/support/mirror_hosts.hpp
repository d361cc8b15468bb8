#pragma once
// Two loopback mirrors of one game on signing content hosts that share a key: each serves the signed
// manifest below its base and the files with Range, and logs what was asked.
//
//   orv::test::MirrorHosts m;
//   m.publish({{"bin/game.exe", data}, {"Data/a.zip", zip, true}});   // files and manifest on both
//   game.cdn = {m.base(0), m.base(1)}; game.manifest = m.kManifest;
//   key = m.public_key_hex();
//   m.file_hits(0, "bin/game.exe")                                       // requests for one file
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/content_host.hpp"
#include "support/sha256.hpp"

namespace orv::test {


struct MirrorFile {
    std::string path;
    std::string data;
    bool archive = false;
    std::uint64_t chunk_size = 0;  // above 0: piece digests of this size go into the manifest
};

class MirrorHosts {
public:
    static constexpr const char* kManifest = "manifest.json";

    MirrorHosts();

    std::string public_key_hex() const { return hosts_[0]->public_key_hex(); }
    // "http://127.0.0.1:PORT/m"
    std::string base(int mirror) const;
    ContentHost& host(int mirror) { return *hosts_[mirror]; }

    // The manifest (a plain array of objects) naming the files.
    static std::string manifest_of(const std::vector<MirrorFile>& files);
    // The files and their signed manifest on both mirrors (or only on `only`).
    void publish(const std::vector<MirrorFile>& files, int only = -1);
    // A manifest body signed with the shared key, or with the given signature text.
    void publish_manifest(int mirror, std::string body);
    void publish_manifest_signed_as(int mirror, std::string body, std::string signature_text);
    // One file's bytes, paced at `throttle_bps` when above 0.
    void serve_file(int mirror, const std::string& path, std::string data, std::size_t throttle_bps = 0);
    // Any answer for a path below the base ("manifest.json", a file's path).
    void route(int mirror, const std::string& path, std::function<Reply(const ServerRequest&)> handler);

    // Requests of a path below the base, and every request path of a mirror.
    std::size_t hits(int mirror, const std::string& path) const;
    std::vector<std::string> paths(int mirror) const;
    void clear_logs();

private:
    std::string full(const std::string& path) const { return "/m/" + path; }
    std::vector<std::unique_ptr<ContentHost>> hosts_;
};

}  // namespace orv::test
