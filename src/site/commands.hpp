#pragma once
// Command bodies of the signed site commands. Each answers {"state":"ok","data":…} or
// {"state":"signed_out"}; a failure is a ready Russian text.
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "shell/ipc.hpp"
#include "site/site.hpp"

namespace orv::site {

using CommandResult = asio::awaitable<Result<nlohmann::ordered_json>>;

CommandResult cmd_shop_catalogue(SiteServices s, shell::Invoke inv);
CommandResult cmd_shop_item(SiteServices s, shell::Invoke inv);
CommandResult cmd_buy_item(SiteServices s, shell::Invoke inv);
CommandResult cmd_gift_recipient(SiteServices s, shell::Invoke inv);
CommandResult cmd_gift_item(SiteServices s, shell::Invoke inv);
CommandResult cmd_top_up_terms(SiteServices s, shell::Invoke inv);
CommandResult cmd_top_up(SiteServices s, shell::Invoke inv);
CommandResult cmd_vote_pages(SiteServices s, shell::Invoke inv);
CommandResult cmd_friends(SiteServices s, shell::Invoke inv);
CommandResult cmd_messages(SiteServices s, shell::Invoke inv);

}  // namespace orv::site
