/*
 * Each command reads its arguments from the Invoke, builds a SiteRequest, awaits site_request and
 * lets site_reply shape the outcome. The first argument that is refused ends the command before a
 * request goes out. Plain reads go through signed_get, while the catalogue, purchases, gifts,
 * friends and messages use the builders of the actions header. The commands take their services
 * and Invoke by value, so both stay alive in the coroutine frame across the await.
 */
#include "site/commands.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "site/actions.hpp"

using ojson = nlohmann::ordered_json;

namespace orv::site {

namespace {

// The framework's argument error, quoting why the reader refused the value.
Error argument_error(const shell::Invoke& inv, std::string_view key, const Error& why) {
    // A Json error carries its own text and is quoted as it is; other kinds are worded by
    // error_text.
    const auto* j = why.get<Error::Json>();
    return Error::msg(fmt::format("неверные аргументы команды {}: ключ {}: {}", inv.name(), key,
                                  j ? j->text : error_text(why)));
}

template <class T, class Read>
Result<T> read_structured(const shell::Invoke& inv, std::string_view key, Read read) {
    // The readers parse text themselves, so the argument is serialised again for them. Positions
    // in a complaint therefore count within this compact text, not within what the caller wrote.
    ORV_TRY(auto value, inv.required<ojson>(key));
    auto got = read(value.dump());
    if (!got.ok()) return argument_error(inv, key, got.error());
    return std::move(got).value();
}

// `s` is kept by reference while the request runs, so the caller has to await the result while its
// own SiteServices is alive, as the callers below do.
CommandResult answer(const SiteServices& s, SiteRequest rq) {
    auto sending = site_request(s, std::move(rq));
    ORV_CO_TRY(auto data, co_await std::move(sending));
    co_return site_reply(std::move(data));
}

// A GET with the lang pair first, then `extra`.
CommandResult signed_get(SiteServices s, std::string lang, std::vector<std::string> segments, FormPairs extra = {}) {
    // The method is not set here, so the GET rests on SiteRequest's default.
    SiteRequest rq;
    rq.segments = std::move(segments);
    rq.query = {{"lang", site_language(lang)}};
    rq.query.insert(rq.query.end(), extra.begin(), extra.end());
    co_return co_await answer(s, std::move(rq));
}

}  // namespace

// The one shop command that works without a server: the path is then shop alone.
CommandResult cmd_shop_catalogue(SiteServices s, shell::Invoke inv) {
    ORV_CO_TRY(auto lang, inv.required<std::string>("lang"));
    ORV_CO_TRY(auto server, inv.optional<std::string>("server"));
    ORV_CO_TRY(auto query, read_structured<Query>(inv, "query", read_query));
    auto rq = shop_catalogue_request(lang, server, query);
    co_return co_await answer(s, std::move(rq));
}

CommandResult cmd_shop_item(SiteServices s, shell::Invoke inv) {
    ORV_CO_TRY(auto lang, inv.required<std::string>("lang"));
    ORV_CO_TRY(auto server, inv.required<std::string>("server"));
    ORV_CO_TRY(auto slug, inv.required<std::string>("slug"));
    std::vector<std::string> segments{"shop", server, slug};
    co_return co_await signed_get(std::move(s), std::move(lang), std::move(segments));
}

// The item travels in the path and the character in the body.
CommandResult cmd_buy_item(SiteServices s, shell::Invoke inv) {
    ORV_CO_TRY(auto lang, inv.required<std::string>("lang"));
    ORV_CO_TRY(auto server, inv.required<std::string>("server"));
    ORV_CO_TRY(auto item, inv.required<std::uint32_t>("item"));
    ORV_CO_TRY(auto character, inv.required<std::uint64_t>("character"));
    auto rq = purchase_request(lang, server, item, character);
    co_return co_await answer(s, std::move(rq));
}

CommandResult cmd_gift_recipient(SiteServices s, shell::Invoke inv) {
    ORV_CO_TRY(auto lang, inv.required<std::string>("lang"));
    ORV_CO_TRY(auto server, inv.required<std::string>("server"));
    ORV_CO_TRY(auto name, inv.required<std::string>("name"));
    std::vector<std::string> segments{"shop", server, "gift", "recipient"};
    // A blank name is not refused here: it is sent as an empty "name" pair.
    FormPairs extra{{"name", std::string(text::trim_space(name))}};
    co_return co_await signed_get(std::move(s), std::move(lang), std::move(segments), std::move(extra));
}

// "words" must be given but may be blank; gift_request trims it.
CommandResult cmd_gift_item(SiteServices s, shell::Invoke inv) {
    ORV_CO_TRY(auto lang, inv.required<std::string>("lang"));
    ORV_CO_TRY(auto server, inv.required<std::string>("server"));
    ORV_CO_TRY(auto item, inv.required<std::uint32_t>("item"));
    ORV_CO_TRY(auto character, inv.required<std::uint64_t>("character"));
    ORV_CO_TRY(auto words, inv.required<std::string>("words"));
    auto rq = gift_request(lang, server, item, character, words);
    co_return co_await answer(s, std::move(rq));
}

// Reads the same "donate" path that cmd_top_up posts to.
CommandResult cmd_top_up_terms(SiteServices s, shell::Invoke inv) {
    ORV_CO_TRY(auto lang, inv.required<std::string>("lang"));
    std::vector<std::string> segments{"donate"};
    co_return co_await signed_get(std::move(s), std::move(lang), std::move(segments));
}

CommandResult cmd_vote_pages(SiteServices s, shell::Invoke inv) {
    ORV_CO_TRY(auto lang, inv.required<std::string>("lang"));
    std::vector<std::string> segments{"vote"};
    co_return co_await signed_get(std::move(s), std::move(lang), std::move(segments));
}

// Builds its request by hand: unlike the other commands here it takes no lang and sends none. It
// also looks into the reply instead of passing it on, because the caller gets only the address of
// the payment page.
CommandResult cmd_top_up(SiteServices s, shell::Invoke inv) {
    ORV_CO_TRY(auto coins, inv.required<std::uint32_t>("coins"));
    ORV_CO_TRY(auto method, inv.required<std::string>("method"));
    SiteRequest rq;
    rq.method = "POST";
    rq.segments = {"donate"};
    rq.body = nlohmann::json{{"coins", coins}, {"payment_method", method}};
    auto sending = site_request(s, std::move(rq));
    ORV_CO_TRY(auto data, co_await std::move(sending));
    // Has to come before payment_page, which is given *data. Missing data is an ordinary answer,
    // whereas data without a usable https address is an error.
    if (!data) co_return site_reply(std::nullopt);
    ORV_CO_TRY(auto page, payment_page(*data));
    co_return site_reply(ojson(std::move(page)));
}

CommandResult cmd_friends(SiteServices s, shell::Invoke inv) {
    ORV_CO_TRY(auto lang, inv.required<std::string>("lang"));
    ORV_CO_TRY(auto action, read_structured<FriendsAction>(inv, "action", read_friends_action));
    std::optional<std::string> game;
    // The running game is asked for only on Sync, the one variant for which friends_request looks
    // at it.
    if (std::holds_alternative<FriendsAction::Sync>(action.v)) game = s.running_game();
    auto rq = friends_request(lang, action, game);
    co_return co_await answer(s, std::move(rq));
}

CommandResult cmd_messages(SiteServices s, shell::Invoke inv) {
    ORV_CO_TRY(auto lang, inv.required<std::string>("lang"));
    // A refused action is reported under the key "action", with the reader's complaint quoted
    // after it.
    ORV_CO_TRY(auto action, read_structured<MessagesAction>(inv, "action", read_messages_action));
    auto rq = messages_request(lang, action);
    co_return co_await answer(s, std::move(rq));
}

}  // namespace orv::site
