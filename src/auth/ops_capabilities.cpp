/*
 * Turns the signed-in user's profile into the capability reply and serves it. The handler refuses
 * a request without a session, runs the catalog upkeep, then builds the reply from the session's
 * user alone. A failed upkeep is logged and does not change the answer, whereas a database that
 * cannot be opened ends the request before that. The flag table drives most of the flags; three
 * with rules of their own are set ahead of it.
 */
#include "auth/ops_capabilities.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "auth/permission_catalog.hpp"
#include "auth/permission_tokens.hpp"
#include "auth/user_admin_guard.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "handler/work.hpp"
#include "session/session.hpp"
#include "handler/codes.hpp"

namespace qorvan::auth {

namespace {

// Flags that are one token each, in reply order after the first three.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTokenFlags = {{
    {"canFire", "ops.fire"},
    {"canKds", "ops.kds"},
    {"canService", "ops.service"},
    {"canSettle", "restaurant.settle"},
    {"canPrint", "ops.print"},
    {"canReports", "restaurant.reports"},
    {"canFloor", "restaurant.floor"},
    {"canOpsSettings", "ops.settings"},
    {"canDeliveryView", "delivery.view"},
    {"canDeliveryAssign", "delivery.assign"},
    {"canDeliveryTransition", "delivery.transition"},
    {"canDispense", "pharmacy.dispense"},
    {"canReceptionPay", "reception.pay"},
    {"canReceptionDelete", "reception.delete"},
    {"canReceptionCancel", "reception.cancel"},
    {"canReceptionExamOpen", "reception.exam.open"},
    {"canDatabaseBackup", "database.backup"},
    {"canDatabaseRestore", "database.restore"},
}};

}  // namespace

nlohmann::ordered_json opsCapabilitiesReply(const session::UserInfo& user) {
  const AuthUser au = FromSessionUser(user);
  nlohmann::ordered_json caps;
  caps["canUsersManage"] = au.Has("users.manage");
  caps["canUsersView"] = ActorCanViewUsers(user);
  // Full access is tested by itself here, next to the token, so this flag does not hang on how Has
  // treats such a user.
  caps["canPosSupervisor"] = au.FullAccess || au.Has("ops.settings");
  for (const auto& [key, token] : kTokenFlags) caps[std::string(key)] = au.Has(token);
  nlohmann::ordered_json tokens = nlohmann::ordered_json::array();
  // Walks the catalog rather than the user's own text, so the list has the catalog's order and
  // leaves out held tokens the catalog does not know.
  for (std::string_view t : opsPermissionCatalogTokens()) {
    if (au.Has(t)) tokens.push_back(t);
  }
  // Read after the checks, so the counters include this answer's own.
  const EnforcementSnapshot s = EnforcementSnapshotNow();
  nlohmann::ordered_json reply;
  reply["status"] = "ok";
  // A missing branch and one below 1 both go out as 0: a BranchID of 7 gives 7, one of -3 gives 0.
  reply["branchId"] = user.BranchID && *user.BranchID >= 1 ? *user.BranchID : 0;
  reply["capabilities"] = std::move(caps);
  reply["tokens"] = std::move(tokens);
  reply["permissionEnforcement"] = {{"allowRoleNameBypass", s.allowRoleNameBypass},
                                    {"strictTokenMatch", s.strictTokenMatch},
                                    {"nameBypassUsed", s.nameBypassUsed},
                                    {"wildcardOverreach", s.wildcardOverreach}};
  return reply;
}

void GetOpsCapabilities(http::Ctx& c) {
  const auto* rs = c.local<session::RequestSession>(session::kSessionLocal);
  if (!rs || !rs->session) throw core::Error::refusal(codes::kUnauthorized);
  {
    // When the database cannot be opened, the opener's reply is the answer.
    handler::Work w(c);
    try {
      ensureOpsPermissionCatalogLight(w.ctx(), w.db());
    } catch (const std::exception& e) {
      core::log_warn("ops capabilities: catalog upkeep failed, answering from the session: {}", e.what());
    }
  }
  // Bytes that are not valid UTF-8 are replaced; with the default handler dump would throw on
  // them.
  c.json_text(200, opsCapabilitiesReply(rs->view.User).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace qorvan::auth
