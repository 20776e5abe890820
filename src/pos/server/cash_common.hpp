#pragma once
// What the cash routes share: the session's reply form, its id from the
// path, the body, and the locked read every write of a session starts with.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "db/database.hpp"
#include "db/querier.hpp"
#include "handler/work.hpp"
#include "sales/till/cash_sessions.hpp"
#include "sales/commercial_writes.hpp"

namespace qorvan::pos {

nlohmann::ordered_json posCashSessionJSON(const PosCashSessionRow& s);
// The path's id: not a number or below 1 is 400 "invalidId".
int64_t posCashPathID(const http::Ctx& c);
// The body as an object: anything else is 400 "invalidBody".
nlohmann::json posCashBody(const http::Ctx& c);
// The body as an object, or {} when it is none.
nlohmann::json posCashBodyOrEmpty(const http::Ctx& c);
// The session, or 404 "notFound".
PosCashSessionRow requirePosCashSession(const handler::Work& w, int64_t id);
// {"status":"error","message":code,"item":row} with the status.
void replyWithSession(http::Ctx& c, int status, std::string_view code, const PosCashSessionRow& s);

// The newest open session of the register (of the shift, when one is 1 or
// more): its id and work shift; none when the register has no open one.
std::optional<std::pair<int64_t, int64_t>> findOpenPosCashSession(const core::Context& ctx, const db::Querier& q,
                                                                  int64_t bankAccountID, int64_t workShiftID);

// Writes of sessions run in handler::writeRerunOnConflict: one lock time-out
// transaction, run again whole after a wait its holder ended by a change.

// What a write of a session reads under the session's row lock.
struct LockedCashSession {
  int64_t id = 0;
  int64_t bankAccountId = 0;
  std::optional<int64_t> branchId;
  std::string status;
  core::Decimal openingBalance;
};
// The live session's row locked to the end of tx; none when missing.
std::optional<LockedCashSession> lockPosCashSessionTx(const core::Context& ctx, db::Tx& tx, int64_t id);

}  // namespace qorvan::pos
