#pragma once
// A workshop rule that fails reaches the client as 400 with the workshop's
// message code; refusals made already and update conflicts pass as they are.
#include <exception>

#include "core/error.hpp"
#include "db/error.hpp"
#include "stock/stock_transfer_links.hpp"

namespace qorvan::workshop {

[[noreturn]] inline void refuseRule(const std::exception& e) {
  throw core::Error::refusal(400, stock::maintenanceWriteClientMessage(&e));
}

template <typename F>
decltype(auto) asRule(F&& fn) {
  try {
    return fn();
  } catch (const core::Error& e) {
    if (e.status() && e.is_brief()) throw;
    if (db::is_update_conflict(e)) throw;
    refuseRule(e);
  } catch (const std::exception& e) {
    refuseRule(e);
  }
}

}  // namespace qorvan::workshop
