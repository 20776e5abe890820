#pragma once
// The branch a restaurant or counter request works in: the one the
// branch-scope stage stored on the request from the session, never a
// branch the client names.
#include <cstdint>
#include <exception>
#include <optional>

#include "http/request.hpp"
#include "pos/restaurant_ops/codes.hpp"

namespace qorvan::restaurant {

// The session's branch, or core::Error::refusal(codes::kSessionBranchRequired)
// when the request carries none.
int64_t trustedRestaurantBranchID(const http::Ctx &c);

// As above; a requested branch above 0 that is not the session's refuses
// with 403 "branchScopeMismatch".
int64_t trustedRestaurantBranchPtr(const http::Ctx &c, std::optional<int64_t> requested);

// Answers a branch-scope failure: 403 with the error's text as the message
// ({"status":"error","message":...}), whatever the text. Nothing for no
// error. Returns whether it answered.
bool restaurantBranchError(http::Ctx &c, const std::exception *err);

// The session's branch when the request has one, else nothing (no refusal).
std::optional<int64_t> trustedRestaurantBranchIfAny(const http::Ctx &c);

}  // namespace qorvan::restaurant
