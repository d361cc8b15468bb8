/*
 * Turns JSON arguments into typed values, and typed values into SiteRequest objects; nothing here
 * sends anything. The readers parse the text, check the shape of its root and pull out the fields,
 * handing back the first error they meet. The command builders take values that are already read
 * and return a plain request: they start from signed_request, directly or through one another, and
 * add path segments, query pairs or a body. payment_page works on the way back and picks one
 * address out of a reply.
 */
#include "site/actions.hpp"

#include <type_traits>

#include <fmt/format.h>

#include "core/strict_json.hpp"
#include "core/text.hpp"
#include "net/url.hpp"

namespace orv::site {

namespace {

using sjson::Document;
using sjson::ObjectReader;
using sjson::Value;

// `expected` only words the refusal, so a caller passes the type name the complaint should show.
Result<Document> parse_object(std::string_view text, std::string_view expected) {
    ORV_TRY(Document doc, sjson::parse(text));
    if (!doc.root().is_object()) return sjson::type_error(doc, doc.root(), expected);
    return doc;
}

// A declared key that is present must hold its type: null is refused like any other mismatch.
template <class T, class Read>
Result<void> read_present(const ObjectReader& r, std::string_view key, T& out, Read read) {
    ORV_TRY(const Value* v, r.find(key));
    // An absent key leaves `out` as the caller set it, so the defaults of Query survive: without
    // "page" the field stays 0.
    if (!v) return ok();
    ORV_TRY(out, read(r.doc(), *v));
    return ok();
}

// Unlike read_present, this takes null as absent: {"after":null} and a missing "after" both give
// an empty optional. A value of another kind goes to as_u64, whose error is passed up.
Result<std::optional<std::uint64_t>> optional_u64(const ObjectReader& r, std::string_view key) {
    ORV_TRY(const Value* v, r.find(key));
    if (!v || v->is_null()) return std::optional<std::uint64_t>();
    ORV_TRY(std::uint64_t n, sjson::as_u64(r.doc(), *v));
    return std::optional<std::uint64_t>(n);
}

// An action object with the name its "do" gives.
struct Tagged {
    Document doc;
    std::string name;
    // Kept so that a name the caller does not know can still be reported at the place of the tag's
    // value.
    std::size_t tag_offset = 0;
};

// Checks only that "do" is there and is a string. Whether the name is known is left to the caller,
// which holds the list of variants.
Result<Tagged> read_tagged(std::string_view text, std::string_view expected) {
    ORV_TRY(Document doc, parse_object(text, expected));
    ObjectReader r(doc, doc.root());
    ORV_TRY(const Value* tag, r.need("do"));
    ORV_TRY(std::string name, sjson::as_string(doc, *tag));
    // Copied out before the return: `tag` points into `doc`, and the braces below are evaluated
    // left to right, so `doc` is moved from before the offset is reached.
    const std::size_t offset = tag->offset;
    return Tagged{std::move(doc), std::move(name), offset};
}

// `expected` is a list kept by hand, so a variant added to a reader has to be added to that
// reader's list as well.
Error unknown_action(const Tagged& t, std::string_view expected) {
    return t.doc.error_at(t.tag_offset, fmt::format("unknown variant `{}`, expected one of {}", t.name, expected));
}

SiteRequest signed_request(const std::string& lang, std::string method, std::vector<std::string> segments,
                           std::optional<nlohmann::json> body = std::nullopt) {
    SiteRequest rq;
    rq.method = std::move(method);
    rq.segments = std::move(segments);
    // Assigned before a builder adds its own pairs, so lang comes first in the query.
    rq.query = {{"lang", site_language(lang)}};
    rq.body = std::move(body);
    return rq;
}

}  // namespace

// Array elements are matched by position and object fields by key, but both fill the same default
// Query, so whatever the input leaves out keeps its default. For example, ["armor","ring"] sets
// category and search and leaves page at 0.
Result<Query> read_query(std::string_view json_text) {
    ORV_TRY(Document doc, sjson::parse(json_text));
    const Value& root = doc.root();
    Query q;
    if (root.is_array()) {
        // The length is checked before an element is read, so seven elements are refused for their
        // number even if the first also has the wrong type. The error points at items[6], the
        // first one too many.
        if (root.items.size() > 6)
            return doc.error_at(root.items[6].offset, "invalid length, expected at most 6 elements in sequence");
        auto at = [&](std::size_t i, auto& out, auto read) -> Result<void> {
            // A short array is accepted: with two elements the calls for 2 to 5 change nothing,
            // and [] gives a default Query.
            if (i >= root.items.size()) return ok();
            ORV_TRY(out, read(doc, root.items[i]));
            return ok();
        };
        ORV_CHECK(at(0, q.category, sjson::as_string));
        ORV_CHECK(at(1, q.search, sjson::as_string));
        ORV_CHECK(at(2, q.sort, sjson::as_string));
        ORV_CHECK(at(3, q.discounted, sjson::as_bool));
        ORV_CHECK(at(4, q.affordable, sjson::as_bool));
        ORV_CHECK(at(5, q.page, sjson::as_u32));
        return q;
    }
    if (!root.is_object()) return sjson::type_error(doc, root, "struct Query");
    ObjectReader r(doc, root);
    // The order of these calls decides which of several bad fields is reported, whatever their
    // order in the text.
    ORV_CHECK(read_present(r, "category", q.category, sjson::as_string));
    ORV_CHECK(read_present(r, "search", q.search, sjson::as_string));
    ORV_CHECK(read_present(r, "sort", q.sort, sjson::as_string));
    ORV_CHECK(read_present(r, "discounted", q.discounted, sjson::as_bool));
    ORV_CHECK(read_present(r, "affordable", q.affordable, sjson::as_bool));
    ORV_CHECK(read_present(r, "page", q.page, sjson::as_u32));
    return q;
}

// The tag picks the variant, and then only that variant's fields are asked for:
// {"do":"block","id":7} gives Block{7}.
Result<FriendsAction> read_friends_action(std::string_view json_text) {
    ORV_TRY(Tagged t, read_tagged(json_text, "internally tagged enum FriendsAction"));
    ObjectReader r(t.doc, t.doc.root());
    const std::string& name = t.name;
    using A = FriendsAction;
    if (name == "sync") {
        ORV_TRY(std::string state, r.str("state"));
        return A{A::Sync{std::move(state)}};
    }
    if (name == "chooseTag") {
        ORV_TRY(std::string n, r.str("name"));
        return A{A::ChooseTag{std::move(n)}};
    }
    if (name == "add") {
        ORV_TRY(std::string tag_text, r.str("orvtag"));
        return A{A::Add{std::move(tag_text)}};
    }
    // The four variants that hold an id share one read of it. The last return has no test of its
    // own, because the condition leaves only "unblock"; a name added to the condition without a
    // test inside would come out as Unblock.
    if (name == "accept" || name == "remove" || name == "block" || name == "unblock") {
        ORV_TRY(std::uint64_t id, r.u64("id"));
        if (name == "accept") return A{A::Accept{id}};
        if (name == "remove") return A{A::Remove{id}};
        if (name == "block") return A{A::Block{id}};
        return A{A::Unblock{id}};
    }
    return unknown_action(t, "`sync`, `chooseTag`, `add`, `accept`, `remove`, `block`, `unblock`");
}

Result<MessagesAction> read_messages_action(std::string_view json_text) {
    ORV_TRY(Tagged t, read_tagged(json_text, "internally tagged enum MessagesAction"));
    ObjectReader r(t.doc, t.doc.root());
    const std::string& name = t.name;
    using A = MessagesAction;
    if (name == "unread") return A{A::Unread{}};
    // Unknown names are refused before the id is read, so {"do":"wipe"} is told about its name and
    // not about a missing id. The code after the "send" branch relies on this check: only "report"
    // can reach it.
    if (name != "read" && name != "send" && name != "report")
        return unknown_action(t, "`unread`, `read`, `send`, `report`");
    ORV_TRY(std::uint64_t id, r.u64("id"));
    if (name == "read") {
        // The two values are independent: either, both or neither may be given.
        ORV_TRY(auto after, optional_u64(r, "after"));
        ORV_TRY(auto before, optional_u64(r, "before"));
        return A{A::Read{id, after, before}};
    }
    if (name == "send") {
        ORV_TRY(std::string body, r.str("body"));
        ORV_TRY(std::string key, r.str("key"));
        return A{A::Send{id, std::move(body), std::move(key)}};
    }
    ORV_TRY(std::string reason, r.str("reason"));
    return A{A::Report{id, std::move(reason)}};
}

// Filters that are not set are left out of the query. With server "s1", search " ring " and page 0
// the path is shop, s1 and the pairs are lang, search=ring, page=1.
SiteRequest shop_catalogue_request(const std::string& lang, const std::optional<std::string>& server, const Query& q) {
    SiteRequest rq = signed_request(lang, "GET", {"shop"});
    if (server) rq.segments.push_back(*server);
    if (!q.category.empty()) rq.query.emplace_back("category", q.category);
    // Judged after trimming, so a blank search adds no pair; category and sort are tested and sent
    // as they are.
    if (auto search = text::trim_space(q.search); !search.empty()) rq.query.emplace_back("search", std::string(search));
    if (!q.sort.empty()) rq.query.emplace_back("sort", q.sort);
    if (q.discounted) rq.query.emplace_back("discounted", "1");
    if (q.affordable) rq.query.emplace_back("affordable", "1");
    rq.query.emplace_back("page", std::to_string(q.page == 0 ? 1 : q.page));
    return rq;
}

SiteRequest purchase_request(const std::string& lang, const std::string& server, std::uint32_t item,
                             std::uint64_t character) {
    SiteRequest rq = signed_request(lang, "POST", {"shop", server, std::to_string(item), "purchase"},
                                    nlohmann::json{{"character_id", character}});
    // gift_request builds on this function and so carries the flag too.
    rq.purchase = true;
    return rq;
}

SiteRequest gift_request(const std::string& lang, const std::string& server, std::uint32_t item,
                         std::uint64_t character, std::string_view words) {
    SiteRequest rq = purchase_request(lang, server, item, character);
    // Relies on purchase_request putting the action word last: shop, s1, 12, purchase becomes
    // shop, s1, 12, gift.
    rq.segments.back() = "gift";
    // The body is replaced whole, so character_id has to be given again. Blank words still send
    // "message", as an empty string.
    rq.body = nlohmann::json{{"character_id", character}, {"message", std::string(text::trim_space(words))}};
    return rq;
}

SiteRequest friends_request(const std::string& lang, const FriendsAction& action, const std::optional<std::string>& game) {
    using A = FriendsAction;
    using nlohmann::json;
    return std::visit(
        [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, A::Sync>) {
                // The key "game" is sent in both cases; it is null as well when no game was
                // passed.
                json g = a.state == "offline" || !game ? json(nullptr) : json(*game);
                return signed_request(lang, "PUT", {"friends", "presence"}, json{{"state", a.state}, {"game", g}});
            } else if constexpr (std::is_same_v<T, A::ChooseTag>) {
                return signed_request(lang, "PUT", {"friends", "orvtag"}, json{{"name", a.name}});
            } else if constexpr (std::is_same_v<T, A::Add>) {
                return signed_request(lang, "POST", {"friends"}, json{{"orvtag", a.orvtag}});
            } else {
                // The variants left here all hold an id. One without its own line below would make
                // the lambda return void, which std::visit does not compile.
                const std::string id = std::to_string(a.id);
                if constexpr (std::is_same_v<T, A::Accept>) return signed_request(lang, "POST", {"friends", id, "accept"});
                if constexpr (std::is_same_v<T, A::Remove>) return signed_request(lang, "DELETE", {"friends", id});
                // Block and unblock use the same path and differ only in the method.
                if constexpr (std::is_same_v<T, A::Block>) return signed_request(lang, "POST", {"friends", id, "block"});
                if constexpr (std::is_same_v<T, A::Unblock>) return signed_request(lang, "DELETE", {"friends", id, "block"});
            }
        },
        action.v);
}

SiteRequest messages_request(const std::string& lang, const MessagesAction& action) {
    using A = MessagesAction;
    using nlohmann::json;
    return std::visit(
        [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, A::Unread>) {
                return signed_request(lang, "GET", {"messages", "unread"});
            } else {
                const std::string id = std::to_string(a.id);
                // The inner call runs first, so "after" precedes "before" in the query; an absent
                // one adds nothing.
                if constexpr (std::is_same_v<T, A::Read>)
                    return push_int_query(push_int_query(signed_request(lang, "GET", {"messages", id}), "after", a.after),
                                          "before", a.before);
                if constexpr (std::is_same_v<T, A::Send>)
                    return signed_request(lang, "POST", {"messages", id}, json{{"body", a.body}, {"key", a.key}});
                if constexpr (std::is_same_v<T, A::Report>)
                    return signed_request(lang, "POST", {"messages", id, "report"}, json{{"reason", a.reason}});
            }
        },
        action.v);
}

SiteRequest push_int_query(SiteRequest rq, std::string key, std::optional<std::uint64_t> value) {
    // The test is for presence, not for a nonzero value, so a given 0 is sent.
    if (value) rq.query.emplace_back(std::move(key), std::to_string(*value));
    return rq;
}

Result<std::string> payment_page(const nlohmann::ordered_json& data) {
    // Each test guards the next one: get<std::string> would throw on another type. A missing key,
    // a relative path and an http address all end in the same error.
    if (data.is_object())
        if (auto it = data.find("redirect_url"); it != data.end() && it->is_string()) {
            std::string url = it->get<std::string>();
            if (auto parsed = net::Url::parse(url); parsed && parsed->scheme() == "https") return url;
        }
    return Error::msg("платёжная система не дала страницу оплаты");
}

}  // namespace orv::site
