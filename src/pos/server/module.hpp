#pragma once
// The point-of-sale module (subsystem 14): the branch settings routes and
// the cash register sessions with their movements and close. Above pos,
// sales, banking, ledger and auth.
#include <chrono>

#include "core/clock.hpp"
#include "handler/module.hpp"

namespace qorvan::pos {

handler::Module module();

// Each area of the till adds its rows, rights and warm-up steps, in this
// order after the settings and cash rows.
void addActiveOrderRoutes(handler::Module& m);    // open orders and discarding a sale
void addTableCheckRoutes(handler::Module& m);     // moving and merging orders, restaurant checks
void addPromotionRoutes(handler::Module& m);      // campaigns, the pricing preview, coupons
void addDeliveryQueueRoutes(handler::Module& m);  // the counter's delivery board
void addWalletRoutes(handler::Module& m);         // gift cards, loyalty, store credit, supervisor check
void addPharmacyRoutes(handler::Module& m);       // the pharmacy counter
void addPickupRoutes(handler::Module& m);         // the pickup counter's board and handoff

// The clock the cash routes stamp notes with; the machine's when none is
// plugged.
struct PosCashClock {
  const core::Clock* clock = nullptr;
};
std::chrono::system_clock::time_point posCashNow(const http::Ctx& c);

void GetPosBranchSettings(http::Ctx& c);
void PutPosBranchSettings(http::Ctx& c);

void GetOpenPosCashSession(http::Ctx& c);
void OpenPosCashSession(http::Ctx& c);
void EnterPosCashSession(http::Ctx& c);
void ReleasePosCashSessionLock(http::Ctx& c);
void GetPosCashSession(http::Ctx& c);
void PostPosCashMovement(http::Ctx& c);
void ClosePosCashSession(http::Ctx& c);

}  // namespace qorvan::pos
