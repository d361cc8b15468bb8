#pragma once
// The requests of the shop, top-up, vote, friends and messages commands, and the strict readers of
// their structured arguments. A reader takes the argument as JSON text, so a key given twice is seen;
// its refusal is the complaint the argument error quotes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "site/site.hpp"

namespace orv::site {

// The shop catalogue's filter.
struct Query {
    std::string category;
    std::string search;
    std::string sort;
    bool discounted = false;
    bool affordable = false;
    std::uint32_t page = 0;  // counted from 1; 0 means 1
};

// From an object (other keys ignored, a key given twice or a null refused) or from an array of at most
// six values in field order. Failure: Json with the complaint.
Result<Query> read_query(std::string_view json_text);

struct FriendsAction {
    struct Sync { std::string state; };
    struct ChooseTag { std::string name; };
    struct Add { std::string orvtag; };
    struct Accept { std::uint64_t id; };
    struct Remove { std::uint64_t id; };
    struct Block { std::uint64_t id; };
    struct Unblock { std::uint64_t id; };
    std::variant<Sync, ChooseTag, Add, Accept, Remove, Block, Unblock> v;
};

struct MessagesAction {
    struct Unread {};
    struct Read {
        std::uint64_t id;
        std::optional<std::uint64_t> after, before;
    };
    struct Send {
        std::uint64_t id;
        std::string body, key;
    };
    struct Report {
        std::uint64_t id;
        std::string reason;
    };
    std::variant<Unread, Read, Send, Report> v;
};

// Objects tagged by "do" (exact spelling), fields beside it; ids are JSON integers 0..2^64-1.
Result<FriendsAction> read_friends_action(std::string_view json_text);
Result<MessagesAction> read_messages_action(std::string_view json_text);

SiteRequest shop_catalogue_request(const std::string& lang, const std::optional<std::string>& server, const Query& q);
SiteRequest purchase_request(const std::string& lang, const std::string& server, std::uint32_t item,
                             std::uint64_t character);
SiteRequest gift_request(const std::string& lang, const std::string& server, std::uint32_t item,
                         std::uint64_t character, std::string_view words);
// `game` is the running game's id; "sync" sends null for it while the state is exactly "offline".
SiteRequest friends_request(const std::string& lang, const FriendsAction& action, const std::optional<std::string>& game);
SiteRequest messages_request(const std::string& lang, const MessagesAction& action);
// Appends (key, decimal value) when the value is present.
SiteRequest push_int_query(SiteRequest rq, std::string key, std::optional<std::uint64_t> value);

// The payment page of a top-up reply: the "redirect_url" string as received when it is an absolute
// https address; else "платёжная система не дала страницу оплаты".
Result<std::string> payment_page(const nlohmann::ordered_json& data);

}  // namespace orv::site
