#pragma once
// The statuses of the restaurant and counter operations' refusals. They
// differ from the shared table ("documentLocked" is 409 here), so the
// restaurant handlers pass operation errors through this table; everything
// else goes to the one error adapter.
#include <exception>
#include <optional>
#include <string_view>

namespace qorvan::restaurant {

// The status of a code of the table (exact, case-sensitive), else nothing.
std::optional<int> restaurantOpsStatus(std::string_view code);

// Rethrows the error in flight: a core::Error whose whole text is a code of
// the table becomes a refusal with its status; any other error is rethrown
// as it is. Call it from a catch block.
[[noreturn]] void rethrowRestaurantOpsError();

// Runs fn, answering its refusals through the table.
template <typename F>
decltype(auto) withRestaurantOpsErrors(F&& fn) {
  try {
    return fn();
  } catch (...) {
    rethrowRestaurantOpsError();
  }
}

}  // namespace qorvan::restaurant
