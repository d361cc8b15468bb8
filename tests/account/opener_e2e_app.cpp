// A browser sign-in on the real shell: its opener hands the address to the desktop's default http
// handler (the test installs one in temporary XDG folders). Prints the command's answer, then exits.
#include <cstdio>
#include <memory>

#include <asio.hpp>

#include "account/sign_in.hpp"
#include "runtime/runtime.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "ui/app_context.hpp"

using namespace orv;

// Starts the GTK shell and, from its setup step, one browser sign-in that opens its address
// through app.open_url. The sign-in runs on a separate runtime while b.run drives the shell; when
// it ends it prints the reply or the error and calls app.exit with 0 or 1. The session is stored
// in the folder given as the first argument.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::filesystem::path dir = argv[1];
    auto ctx = ui::app_context();
    if (!ctx.ok()) return 101;
    shell::Builder b(std::move(*ctx));
    b.opener().process();
    auto rt = std::make_shared<Runtime>(2);
    auto store = std::make_shared<account::SessionStore>(dir / "orvellin-id.json",
                                                         platform::SecretProtector(dir / "config"));
    auto pending = std::make_shared<account::PendingSignIn>();
    b.setup([rt, store, pending](shell::AppHandle& app) -> Result<void> {
        auto http = net::build_http_client(net::ClientOptions{});
        if (!http.ok()) return http.error();
        account::SignInServices sv{*http, [app](const std::string& url) { return app.open_url(url); }, process_env(),
                                   [] { return platform::os_product(); }, account::Tuning{}};
        sv.tuning.sign_in_wait = std::chrono::seconds(60);
        // The shared pointers are captured by value, because the sign-in goes on after the setup
        // step has returned.
        asio::co_spawn(rt->executor(), [app, store, pending, sv]() -> asio::awaitable<void> {
            auto r = co_await account::orvellin_id_sign_in(*store, *pending, sv);
            std::printf("%s\n", r.ok() ? r->dump().c_str() : ("error: " + user_message(r.error())).c_str());
            // Output to a pipe is buffered, so it is flushed before the exit for the parent to
            // read.
            std::fflush(stdout);
            app.exit(r.ok() ? 0 : 1);
        }, asio::detached);
        return ok();
    });
    return b.run(shell::gtk::make_backend());
}
