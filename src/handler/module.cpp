#include "handler/module.hpp"

namespace qorvan::handler {

Guard RateLimit(int perMinute) { return Guard{Guard::Kind::RateLimit, {}, perMinute}; }
Guard RequireSessionBranch() { return Guard{Guard::Kind::SessionBranch, {}}; }
Guard RequirePermission(std::string token) { return Guard{Guard::Kind::Permission, {std::move(token)}}; }
Guard RequireAnyPermission(std::vector<std::string> tokens) {
  return Guard{Guard::Kind::AnyPermission, std::move(tokens)};
}
Guard RequireRestaurantPermission(std::string token) {
  return Guard{Guard::Kind::RestaurantPermission, {std::move(token)}};
}
Guard RequireUsersView() { return Guard{Guard::Kind::UsersView, {}}; }
Guard RequireUsersManage() { return Guard{Guard::Kind::UsersManage, {}}; }
Guard RequireUsersManageOrOpsSettings() { return Guard{Guard::Kind::UsersManageOrOpsSettings, {}}; }

}  // namespace qorvan::handler
