#pragma once
// Route wrappers: permission checks and the branch scope. A row is registered
// through addRow, which also records the row's permission wrapper in the
// route policy's gate table, so the two never disagree.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/explicit_gates.hpp"
#include "http/router.hpp"
#include "session/user_info.hpp"

namespace qorvan::http {

// A wrapper of a row, with the gate it stands for (if any).
struct Wrapper {
  Handler handler;
  std::optional<auth::GateKind> gate;
  std::vector<std::string> tokens;
};

Wrapper RequirePermission(std::string token);
Wrapper RequireAnyPermission(std::vector<std::string> tokens);
Wrapper RequireRestaurantPermission(std::string token);
Wrapper RequireSessionBranch();
Wrapper RequireUsersView();
Wrapper RequireUsersManage();
Wrapper RequireUsersManageOrOpsSettings();
Wrapper RateLimitWrapper(int max);  // RateLimit over a 60 s window

// Registers method + path on the group with the wrappers before the handler.
void addRow(Group& g, std::string_view method, std::string_view path, Handler handler,
            std::initializer_list<Wrapper> wrappers = {});

// The permission test offered to handlers.
bool OperationAllowed(const session::UserInfo& user, std::string_view token);
bool operationAllowed(const session::UserInfo& user, std::string_view token);

// A positive whole number from a decoded JSON value (number or text).
std::optional<int64_t> jsonNumberToPositiveInt(const nlohmann::json& v);

}  // namespace qorvan::http
