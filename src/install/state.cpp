#include "install/state.hpp"

namespace orv::install {

InstallStateInfo load_install_state(InstallStateStore&, std::string_view) { return {}; }

bool is_client_ours(InstallStateStore&, const SharedSettings&, const catalog::Game&) { return false; }

}  // namespace orv::install
