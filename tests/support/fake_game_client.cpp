// A stand-in for the game client: records how it was started into "launch-record.json" beside its own
// executable, then waits until a file "stop" appears there or 60 seconds pass.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

extern char** environ;

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    nlohmann::json rec;
    // Descriptors first, before this program opens any of its own.
    rec["fds"] = nlohmann::json::array();
    if (DIR* d = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(d);
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            int fd = std::stoi(e->d_name);
            if (fd != own) rec["fds"].push_back(fd);
        }
        ::closedir(d);
    }
    rec["argv"] = nlohmann::json::array();
    for (int i = 0; i < argc; ++i) rec["argv"].push_back(argv[i]);
    rec["cwd"] = fs::current_path().string();
    rec["pid"] = ::getpid();
    rec["sid"] = ::getsid(0);
    rec["ppid_sid"] = ::getsid(::getppid());
    rec["env"] = nlohmann::json::object();
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) rec["env"][kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path dir = self.parent_path();
    {
        std::ofstream out(dir / "launch-record.json.tmp");
        out << rec.dump();
    }
    fs::rename(dir / "launch-record.json.tmp", dir / "launch-record.json");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until && !fs::exists(dir / "stop"))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
}
