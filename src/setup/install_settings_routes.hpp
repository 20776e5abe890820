#pragma once
// The installation-wide settings a signed-in user reads and changes: the
// business activity (in the database) and the database pool limits (in
// install.json, applied at the next server start). Protected rows without a
// wrapper of their own; only the pool write checks a permission.
#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string_view>

#include "installation/manifest.hpp"

namespace qorvan::http {
class Ctx;
}
namespace qorvan::session {
struct UserInfo;
}

namespace qorvan::setup {

inline constexpr const char* kErrPoolHostOnly = "poolHostOnly";

// Whether the user may perform the operation (the module list hands in the
// permission layer's check).
using OperationCheck = std::function<bool(const session::UserInfo&, std::string_view)>;

// maxOpenConns, maxIdleConns, profileMaxOpenConns, profileMaxIdleConns,
// manifestConfigured, requiresRestartAfterSave (always true),
// connectionType: what a server of that connection type would run with
// under the manifest.
nlohmann::json installServerPoolPayload(std::string_view connectionType, const Manifest& m);

void GetInstallSystemActivity(http::Ctx& c);
void PutInstallSystemActivity(http::Ctx& c);
void GetInstallServerPool(http::Ctx& c);
// operationAllowed decides "ops.settings"; without one nobody may write.
void PutInstallServerPool(http::Ctx& c, const OperationCheck& operationAllowed);

}  // namespace qorvan::setup
