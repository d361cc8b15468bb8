/*
 * Answers toast requests with a fixed failure and does nothing for presence; both functions ignore
 * their arguments.
 */
#include "desktop/services.hpp"

namespace orv::desktop {

Result<void> show_toast(const shell::AppHandle&, const std::string&, const std::string&, std::optional<std::uint64_t>) {
    return Error::msg("функция пока недоступна");
}

void start_presence(const shell::AppHandle&, const catalog::CatalogSlot&) {}

}  // namespace orv::desktop
