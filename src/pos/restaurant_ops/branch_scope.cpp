/*
 * Reads the session's branch from the request and turns a branch failure into a 403 answer. The
 * optional reader decides what counts as a branch, the refusing one builds on it, and the
 * comparison with a requested branch builds on that one.
 */
#include "pos/restaurant_ops/branch_scope.hpp"

#include <nlohmann/json.hpp>

#include <string>

#include "core/error.hpp"
#include "handler/codes.hpp"
#include "pos/restaurant_ops/codes.hpp"

namespace qorvan::restaurant {

std::optional<int64_t> trustedRestaurantBranchIfAny(const http::Ctx &c) {
  const int64_t *b = c.local<int64_t>("branchId");
  // A stored 0 or negative number counts as no branch.
  if (!b || *b <= 0) return std::nullopt;
  return *b;
}

int64_t trustedRestaurantBranchID(const http::Ctx &c) {
  auto b = trustedRestaurantBranchIfAny(c);
  if (!b) throw core::Error::refusal(codes::kSessionBranchRequired);
  return *b;
}

int64_t trustedRestaurantBranchPtr(const http::Ctx &c, std::optional<int64_t> requested) {
  const int64_t b = trustedRestaurantBranchID(c);
  // Nothing, 0 or a negative asks for no particular branch, so the session's is returned.
  if (requested && *requested > 0 && *requested != b) throw core::Error::refusal(codes::kBranchScopeMismatch);
  return b;
}

bool restaurantBranchError(http::Ctx &c, const std::exception *err) {
  if (!err) return false;
  const auto *e = dynamic_cast<const core::Error *>(err);
  c.json(403, {{"status", "error"}, {"message", e ? e->text() : std::string(err->what())}});
  return true;
}

}  // namespace qorvan::restaurant
