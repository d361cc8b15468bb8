/*
 * Maps command names to their bodies and runs each call that comes from the page. A static table
 * pairs a name with its argument types and one body, and an index over it serves the lookup.
 * invoke_handler checks the arguments, then either runs a synchronous body at once or spawns a
 * coroutine on the runtime's executor. Small adapters pick out of App what each subsystem needs,
 * mostly as references. Async bodies hold a shared pointer to App until they finish, which keeps
 * those references valid.
 */
#include "app/dispatcher.hpp"

#include <unordered_map>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "account/commands.hpp"
#include "account/launch.hpp"
#include "account/services.hpp"
#include "account/login.hpp"
#include "account/sign_in.hpp"
#include "addons/commands.hpp"
#include "app/commands.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/secret.hpp"
#include "desktop/commands.hpp"
#include "desktop/selfupdate.hpp"
#include "install/commands.hpp"
#include "install/disk.hpp"
#include "install/job.hpp"
#include "install/partials.hpp"
#include "install/uninstall.hpp"
#include "install/plan.hpp"
#include "platform/disk_space.hpp"
#include "site/commands.hpp"
#include "site/news.hpp"
#include "site/payment.hpp"
#include "site/public.hpp"
#include "core/log.hpp"
#include "platform/platform.hpp"

using json = nlohmann::ordered_json;

namespace orv::app {

namespace {

// Bodies of subsystems that are not part of this build yet.
Result<json> unavailable(App&, const shell::Invoke&) { return Error::msg("функция пока недоступна"); }
asio::awaitable<Result<json>> unavailable_async(std::shared_ptr<App>, shell::Invoke) {
    co_return Error::msg("функция пока недоступна");
}

constexpr ArgType T = ArgType::Text;

// What the addon commands use of App; `a` outlives the command's task.
addons::AddonsServices addon_services(App& a, const shell::Invoke& i) {
    return addons::AddonsServices{a.http, a.addons_lock, {a.settings, a.catalog, a.env}, a.addons_config, i.app()};
}

// What the signed site commands use of App; `a` outlives the command's task.
site::SiteServices site_services(App& a) {
    // The running game is looked up when the command body calls the function, not when the
    // services are built. The session pointer is dereferenced here, so App must have its session
    // set before a signed command runs.
    return site::SiteServices{*a.session, a.http, a.env, a.account_tuning, a.site_config,
                              [&a] { return account::running_game(a.catalog, a.settings); }};
}

// A signed site command: its body with the services above.
template <site::CommandResult (*Body)(site::SiteServices, shell::Invoke)>
asio::awaitable<Result<json>> signed_site(std::shared_ptr<App> a, shell::Invoke i) {
    // Body is a template argument, so every instance has the signature of the other async bodies
    // and captures nothing. The parameter `a` stays in this coroutine's frame until Body finishes,
    // as site_services requires.
    auto s = site_services(*a);
    co_return co_await Body(std::move(s), std::move(i));
}

// What the public site commands use of App; `a` outlives the command's task.
site::PublicServices public_services(App& a) { return site::PublicServices{a.catalog, a.http, a.public_tuning}; }

// The table entry fixes Kind, so news and changelog share one body. A missing argument ends the
// coroutine with its error before a request is made.
template <site::ArticleKind Kind>
asio::awaitable<Result<json>> site_articles(std::shared_ptr<App> a, shell::Invoke i) {
    ORV_CO_TRY(auto lang, i.required<std::string>("lang"));
    ORV_CO_TRY(auto game, i.required<std::string>("game"));
    co_return co_await site::site_articles(public_services(*a), Kind, std::move(lang), std::move(game));
}

// What the launcher's own update uses of App and the framework.
desktop::SelfUpdateServices update_services(const App& a, const shell::Invoke& i) {
    // The closures below each hold their own copy of this handle, so they stay usable after the
    // function returns and the invoke is gone.
    auto h = i.app();
    const auto& ctx = h.context();
    desktop::InstallSteps steps;
    steps.temp_parent = platform::temp_dir(a.env);
    // Without an updater section in the context the install mode is empty, and the null pointer is
    // still passed on in the services.
    steps.install_mode = ctx.updater ? ctx.updater->install_mode : std::string();
    // The first argument, by convention the program itself, is left out: {"launcher", "--x"} gives
    // {"--x"}. The size test also keeps begin() + 1 valid for an empty list.
    if (h.args().size() > 1) steps.launcher_args.assign(h.args().begin() + 1, h.args().end());
    steps.hand_over = [h] { h.hand_over(); };
    steps.take_back = [h] { h.take_back(); };
    steps.exit = [h] { h.exit(0); };
    // steps is a local, so it is moved into the last closure, which is called only after this
    // function has returned.
    return desktop::SelfUpdateServices{
        ctx.updater, ctx.version, a.self_update,
        [h](const json& p) { h.emit(std::string(desktop::kUpdateProgressEvent), p); },
        [steps = std::move(steps)](std::string installer) { return desktop::install_update(std::move(installer), steps); }};
}

// What a job uses of App; the job task holds `a` until it ends.
install::JobServices job_services(const std::shared_ptr<App>& a, const shell::Invoke& i) {
    auto h = i.app();
    install::EmitFn emit = [h](const std::string& e, const json& p) { h.emit(e, p); };
    // The plan services are shared because the job body made from them below outlives this call.
    // Most of the initialiser is positional, so its order must follow the fields of PlanServices.
    auto plan = std::make_shared<install::PlanServices>(install::PlanServices{
        a->http, a->catalog, a->install_states, a->runtime->blocking_pool(), emit, a->content_signing_key,
        [](std::uint64_t n) { return net::build_http_client(n); }, platform::system_volumes(), a->env});
    // Set apart from the initialiser above because it lies in a nested member.
    plan->tact.patch_base = a->patch_service_base;
    // The trailing `a` is the shared pointer that keeps App alive for the job; the references and
    // pointers in this struct depend on it.
    install::JobServices s{a->install_states, a->jobs,  a->settings, a->settings_path,
                           a->catalog,        a->runtime->executor(), emit, install::make_job_body(plan), a};
    // The pool belongs to the runtime, which App owns, so this raw pointer is valid as long as the
    // job holds `a`.
    s.blocking = &a->runtime->blocking_pool();
    return s;
}

// The client's launch-options key: the registry stand-in and this user's protection.
account::LaunchOptions launch_options(const App& a) {
    // Without a default registry file the first part is empty, while the protector is still made;
    // the user of LaunchOptions has to handle that empty part.
    auto file = platform::UserRegistry::default_file(a.env);
    return {file ? std::optional<platform::UserRegistry>(*file) : std::nullopt,
            platform::SecretProtector::for_user(a.env)};
}

// A command fills one body slot and leaves the other null. invoke_handler chooses the slot by
// mode, so mode and slot must be set together, as sync and async do.
Command sync(std::string_view name, std::vector<ArgSpec> args, SyncBody body = unavailable) {
    return Command{name, Mode::Sync, std::move(args), body, nullptr};
}
// A deferred command that succeeds is not answered by invoke_handler; its body must see to the
// answer. A failure is still answered at once. The flag is read only on the synchronous path, so
// it has no effect on an async command.
Command deferred(Command c) {
    c.deferred = true;
    return c;
}
Command async(std::string_view name, std::vector<ArgSpec> args, AsyncBody body = unavailable_async) {
    return Command{name, Mode::Async, std::move(args), nullptr, body};
}

const std::vector<Command>& table() {
    // An argument is given as key, type and an optional flag that is true where the page may leave
    // it out. Adding an entry is enough to register a command, since index() is built from this
    // vector. The vector is const and built once, on first use, because raw pointers to its
    // elements are handed out.
    static const std::vector<Command> t = {
        sync("get_settings", {}, [](App& a, const shell::Invoke& i) { return cmd_get_settings(a.settings, i); }),
        sync("set_settings", {{"settings", ArgType::Record}},
             [](App& a, const shell::Invoke& i) { return cmd_set_settings(a.settings, a.settings_path, i); }),
        sync("log_directory", {}, [](App& a, const shell::Invoke& i) { return cmd_log_directory(a.log, i); }),
        sync("region_status", {},
             [](App& a, const shell::Invoke& i) { return cmd_region_status(a.catalog, a.env, i); }),
        sync("default_install_root", {{"gameId", T}},
             [](App& a, const shell::Invoke& i) { return cmd_default_install_root(a.env, i); }),
        sync("game_status", {{"gameId", T}},
             [](App& a, const shell::Invoke& i) {
                 return install::cmd_game_status(a.install_states, a.jobs, a.settings, a.catalog, i);
             }),
        deferred(sync("show_notification", {{"title", T}, {"body", T}, {"friend", ArgType::Unsigned, true}},
                      [](App& a, const shell::Invoke& i) { return desktop::cmd_show_notification(a.toasts, i); })),
        sync("orvellin_id_cancel", {},
             [](App& a, const shell::Invoke& i) { return account::cmd_orvellin_id_cancel(a.pending_sign_in, i); }),
        sync("cancel_launcher_update", {},
             [](App& a, const shell::Invoke& i) { return desktop::cmd_cancel_launcher_update(a.update_cancel, i); }),
        sync("restart_launcher", {}, [](App&, const shell::Invoke& i) { return desktop::cmd_restart_launcher(i); }),
        sync("tray_words", {{"open", T}, {"quit", T}},
             [](App&, const shell::Invoke& i) { return desktop::cmd_tray_words(i); }),
        sync("disk_info", {{"path", T}},
             [](App&, const shell::Invoke& i) { return install::cmd_disk_info(platform::system_volumes(), i); }),
        sync("pause_job", {{"gameId", T}, {"paused", ArgType::Bool}},
             [](App& a, const shell::Invoke& i) { return install::cmd_pause_job(a.jobs, i); }),
        sync("cancel_job", {{"gameId", T}},
             [](App& a, const shell::Invoke& i) { return install::cmd_cancel_job(a.jobs, i); }),
        sync("uninstall_game", {{"gameId", T}},
             [](App& a, const shell::Invoke& i) {
                 // A local is enough here: the body is synchronous and done before the lambda
                 // returns.
                 install::UninstallServices s{a.install_states, a.jobs, a.settings, a.settings_path, a.catalog};
                 return install::cmd_uninstall_game(s, i);
             }),
        sync("clear_partials", {{"gameId", T}},
             [](App& a, const shell::Invoke& i) { return install::cmd_clear_partials(a.jobs, a.settings, i); }),
        sync("account", {}, [](App& a, const shell::Invoke&) -> Result<json> { return account::cmd_account(a.login); }),
        sync("log_out", {}, [](App& a, const shell::Invoke&) { return account::cmd_log_out(a.login, launch_options(a)); }),
        async("get_catalog", {},
              [](std::shared_ptr<App> a, shell::Invoke i) -> asio::awaitable<Result<json>> {
                  // Awaiting here keeps this coroutine's own `a` in its frame until the load ends,
                  // which gives http and catalog the lifetime cmd_get_catalog asks for.
                  co_return co_await cmd_get_catalog(a->http, a->catalog, a->env, a->content_signing_key, std::move(i));
              }),
        async("start_job", {{"gameId", T}, {"mode", T}, {"installPath", T, true}},
              [](std::shared_ptr<App> a, shell::Invoke i) -> asio::awaitable<Result<json>> {
                  // Built in a statement of its own because the services take the framework handle
                  // from `i`. In a single call the arguments may be evaluated in either order, and
                  // `i` could be moved from first.
                  auto s = job_services(a, i);
                  co_return co_await install::cmd_start_job(std::move(s), std::move(i));
              }),
        async("launch_game", {{"gameId", T}},
              [](std::shared_ptr<App> a, shell::Invoke i) -> asio::awaitable<Result<json>> {
                  // The launch options are built anew for each launch, so they follow the registry
                  // file found at that moment.
                  account::LaunchServices services{a->catalog, a->settings, *a->session, a->login, a->http, a->env,
                                                   a->account_tuning, launch_options(*a), platform::spawn_detached};
                  ORV_CO_TRY(auto id, i.required<std::string>("gameId"));
                  co_return co_await account::launch_game(std::move(services), std::move(id));
              }),
        async("log_in", {{"gameId", T}, {"email", T}, {"password", T}},
              [](std::shared_ptr<App> a, shell::Invoke i) -> asio::awaitable<Result<json>> {
                  // check_args has already tested these arguments by type; required fetches the
                  // values, and a failure here would become the reply.
                  ORV_CO_TRY(auto id, i.required<std::string>("gameId"));
                  ORV_CO_TRY(auto email, i.required<std::string>("email"));
                  ORV_CO_TRY(auto password, i.required<std::string>("password"));
                  co_return co_await account::log_in(a->login, a->catalog, a->http, std::move(id), std::move(email),
                                                     std::move(password));
              }),
        async("orvellin_id_account", {},
              [](std::shared_ptr<App> a, shell::Invoke) -> asio::awaitable<Result<json>> {
                  co_return co_await account::orvellin_id_account(*a->session, account::id_config(a->env), a->http,
                                                                  a->account_tuning);
              }),
        async("orvellin_id_sign_in", {},
              [](std::shared_ptr<App> a, shell::Invoke i) -> asio::awaitable<Result<json>> {
                  // Opening the browser and naming the system are passed as functions, so they run
                  // only if the sign-in calls them. The first holds its own copy of the handle.
                  account::SignInServices services{a->http, [h = i.app()](const std::string& url) { return h.open_url(url); },
                                                   a->env, [] { return platform::os_product(); }, a->account_tuning};
                  // orvellin_id_cancel is given the same pending_sign_in, which is how a cancel
                  // call can reach a sign-in that is still waiting.
                  co_return co_await account::orvellin_id_sign_in(*a->session, a->pending_sign_in, std::move(services));
              }),
        async("orvellin_id_sign_out", {},
              [](std::shared_ptr<App> a, shell::Invoke) -> asio::awaitable<Result<json>> {
                  auto out = co_await account::orvellin_id_sign_out(*a->session, account::id_config(a->env), a->http,
                                                                    a->account_tuning);
                  // Only the error of a sign-out is passed on; a success is answered with JSON
                  // null.
                  if (!out.ok()) co_return std::move(out).error();
                  co_return json(nullptr);
              }),
        async("addons_list", {{"gameId", T}},
              [](std::shared_ptr<App> a, shell::Invoke i) -> asio::awaitable<Result<json>> {
                  // As with start_job, the services come first because the next statement moves
                  // `i` away; the other addon commands keep the same order.
                  auto s = addon_services(*a, i);
                  co_return co_await addons::cmd_addons_list(std::move(s), std::move(i));
              }),
        async("install_addons", {{"gameId", T}, {"ids", ArgType::TextList}},
              [](std::shared_ptr<App> a, shell::Invoke i) -> asio::awaitable<Result<json>> {
                  auto s = addon_services(*a, i);
                  co_return co_await addons::cmd_install_addons(std::move(s), std::move(i));
              }),
        async("remove_addon", {{"gameId", T}, {"id", T}},
              [](std::shared_ptr<App> a, shell::Invoke i) -> asio::awaitable<Result<json>> {
                  auto s = addon_services(*a, i);
                  co_return co_await addons::cmd_remove_addon(std::move(s), std::move(i));
              }),
        async("open_addons_folder", {{"gameId", T}},
              [](std::shared_ptr<App> a, shell::Invoke i) -> asio::awaitable<Result<json>> {
                  auto s = addon_services(*a, i);
                  co_return co_await addons::cmd_open_addons_folder(std::move(s), std::move(i));
              }),
        async("check_launcher_update", {},
              [](std::shared_ptr<App> a, shell::Invoke i) -> asio::awaitable<Result<json>> {
                  co_return co_await desktop::check_launcher_update(update_services(*a, i));
              }),
        async("install_launcher_update", {},
              [](std::shared_ptr<App> a, shell::Invoke i) -> asio::awaitable<Result<json>> {
                  // cancel_launcher_update works on the same update_cancel, so the two commands
                  // must go on sharing App's single object.
                  co_return co_await desktop::install_launcher_update(update_services(*a, i), a->update_cancel);
              }),
        async("realm_status", {},
              [](std::shared_ptr<App> a, shell::Invoke) -> asio::awaitable<Result<json>> {
                  co_return co_await site::realm_status(public_services(*a));
              }),
        async("launch_at", {},
              [](std::shared_ptr<App> a, shell::Invoke) -> asio::awaitable<Result<json>> {
                  co_return co_await site::launch_at(public_services(*a));
              }),
        async("site_news", {{"lang", T}, {"game", T}}, site_articles<site::ArticleKind::News>),
        async("site_changelog", {{"lang", T}, {"game", T}}, site_articles<site::ArticleKind::Changelog>),
        async("shop_catalogue", {{"lang", T}, {"server", T, true}, {"query", ArgType::Record}},
              signed_site<site::cmd_shop_catalogue>),
        async("shop_item", {{"lang", T}, {"server", T}, {"slug", T}}, signed_site<site::cmd_shop_item>),
        async("top_up_terms", {{"lang", T}}, signed_site<site::cmd_top_up_terms>),
        async("top_up", {{"coins", ArgType::U32}, {"method", T}}, signed_site<site::cmd_top_up>),
        async("buy_item", {{"lang", T}, {"server", T}, {"item", ArgType::U32}, {"character", ArgType::Unsigned}},
              signed_site<site::cmd_buy_item>),
        async("gift_recipient", {{"lang", T}, {"server", T}, {"name", T}}, signed_site<site::cmd_gift_recipient>),
        async("gift_item",
              {{"lang", T}, {"server", T}, {"item", ArgType::U32}, {"character", ArgType::Unsigned}, {"words", T}},
              signed_site<site::cmd_gift_item>),
        async("vote_pages", {{"lang", T}}, signed_site<site::cmd_vote_pages>),
        async("friends", {{"lang", T}, {"action", ArgType::Object}}, signed_site<site::cmd_friends>),
        async("messages", {{"lang", T}, {"action", ArgType::Object}}, signed_site<site::cmd_messages>),
        async("show_payment", {{"url", T}},
              [](std::shared_ptr<App> a, shell::Invoke i) -> asio::awaitable<Result<json>> {
                  ORV_CO_TRY(auto url, i.required<std::string>("url"));
                  site::PaymentServices s{i.app(), a->site_config.base, a->runtime->executor()};
                  co_return co_await site::show_payment(std::move(s), std::move(url));
              }),
        async("close_payment", {},
              [](std::shared_ptr<App>, shell::Invoke i) -> asio::awaitable<Result<json>> {
                  // Nothing is awaited here, but as an async entry it runs on the runtime's
                  // executor, as show_payment does.
                  co_return site::close_payment(i.app());
              }),
    };
    return t;
}

// The values point into the static table, so they stay valid until the program ends. If two
// entries shared a name, emplace would keep the first and the second could not be reached.
const std::unordered_map<std::string_view, const Command*>& index() {
    static const auto idx = [] {
        std::unordered_map<std::string_view, const Command*> m;
        for (const auto& c : table()) m.emplace(c.name, &c);
        return m;
    }();
    return idx;
}


// The framework's own failures (arguments, missing state) carry ready texts and go out as they are.
void answer(const shell::Invoke& inv, Result<json> r) { inv.resolver().answer(std::move(r)); }

}  // namespace

std::span<const Command> commands() { return table(); }

// Null for an unknown name. A pointer that is returned may be kept, even by a task that outlives
// the call.
const Command* find_command(std::string_view name) {
    auto it = index().find(name);
    return it == index().end() ? nullptr : it->second;
}

// Stops at the first argument that fails, in table order. The values are not kept, so bodies fetch
// them again. For start_job a missing installPath passes because its flag is true, while a missing
// mode is an error. Arguments the table does not list are not looked at, and a new ArgType needs
// its own case here or it goes unchecked.
Result<void> check_args(const Command& cmd, const shell::Invoke& inv) {
    for (const auto& a : cmd.args) {
        switch (a.type) {
            case ArgType::Text: ORV_CHECK(inv.check<std::string>(a.key, a.optional)); break;
            case ArgType::Bool: ORV_CHECK(inv.check<bool>(a.key, a.optional)); break;
            case ArgType::Integer: ORV_CHECK(inv.check<std::int64_t>(a.key, a.optional)); break;
            case ArgType::Unsigned: ORV_CHECK(inv.check<std::uint64_t>(a.key, a.optional)); break;
            case ArgType::Object: ORV_CHECK(inv.check<JsonObject>(a.key, a.optional)); break;
            case ArgType::Record: ORV_CHECK(inv.check<JsonRecord>(a.key, a.optional)); break;
            case ArgType::TextList: ORV_CHECK(inv.check<std::vector<std::string>>(a.key, a.optional)); break;
            case ArgType::U32: ORV_CHECK(inv.check<std::uint32_t>(a.key, a.optional)); break;
        }
    }
    return ok();
}

// False means only that the name is not in the table and nothing was answered. A known command
// gives true even when its arguments or its body fail, since the error then goes out as the
// answer.
bool invoke_handler(shell::Invoke& inv) {
    const Command* cmd = find_command(inv.name());
    if (!cmd) return false;
    if (cmd->mode == Mode::Sync) {
        // Here arguments are checked before the state is fetched, so a call with both wrong gets
        // the argument error. An async command gets the state error, because App is needed first
        // to reach the executor.
        if (auto c = check_args(*cmd, inv); !c.ok()) {
            answer(inv, c.error());
            return true;
        }
        auto state = inv.state<App>();
        if (!state.ok()) {
            answer(inv, state.error());
            return true;
        }
        // The body runs on the caller's thread and holds it until done, so long work belongs in an
        // async entry.
        auto r = cmd->sync(**state, inv);
        // A deferred success is skipped so that the call is not answered twice.
        if (!cmd->deferred || !r.ok()) answer(inv, std::move(r));
        return true;
    }
    auto state = inv.state<App>();
    if (!state.ok()) {
        answer(inv, state.error());
        return true;
    }
    auto app = *state;
    // The task may start after this function has returned, so it holds copies of the invoke and
    // the shared App pointer. cmd can stay a raw pointer because the table is static.
    asio::co_spawn(
        app->runtime->executor(),
        [cmd, app, inv]() -> asio::awaitable<void> {
            // The check happens inside the task, so an argument error of an async command is also
            // answered from the executor.
            if (auto c = check_args(*cmd, inv); !c.ok()) {
                answer(inv, c.error());
                co_return;
            }
            try {
                // The body receives its own copy of the invoke and may move from it, which leaves
                // this one intact for the answer and for the log entry.
                answer(inv, co_await cmd->async(app, inv));
            } catch (const std::exception& e) {
                // Left unanswered, the call is rejected by the framework with its own text.
                log::error(log::kRoot, "command task failed", {log::field("command", inv.name()),
                                                               log::field("error", std::string(e.what()))});
            }
        },
        asio::detached);
    // Returned once the task is handed to the executor, so the answer may not exist yet.
    return true;
}

}  // namespace orv::app
