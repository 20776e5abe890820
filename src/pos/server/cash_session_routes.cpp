/*
 * Finds, opens, enters and releases cash sessions, and defines the helpers the cash routes share.
 * A session belongs to one register and carries a lock made of a user and a device key; opening
 * sets it, entering takes it and releasing clears it. Opens are put in turn by the register's row
 * lock, while enter and release read the session first and then update it only if the holder is
 * still the one they read. A guarded update that changes no row, or meets a lock conflict, is
 * answered as a lost race.
 */
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>
#include <functional>
#include <vector>

#include "core/json_body.hpp"
#include "core/text.hpp"
#include "db/error.hpp"
#include "handler/branch_scope.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "masters/records.hpp"
#include "pos/server/cash_common.hpp"
#include "pos/server/module.hpp"
#include "sales/till/cash_sessions.hpp"
#include "sales/till/supervisor.hpp"
#include "sales/pos_lock.hpp"

namespace qorvan::pos {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace text = core::text;

// Outer spaces are dropped but case counts, unlike with movement types: " Pharmacy " passes and
// "pharmacy" is refused.
std::string normalizePosProfile(std::string_view raw) {
  const std::string p(text::trim_space(raw));
  if (p == "RestaurantCafe" || p == "Supermarket" || p == "Pharmacy") return p;
  handler::fail("invalidProfile");
}

void replyItem(http::Ctx& c, int status, const PosCashSessionRow& s) {
  c.json_text(status, ordered_json{{"status", "ok"}, {"item", posCashSessionJSON(s)}}.dump());
}

// 0 stands for a request without a user id; lockedByCaller tests for it so that such a caller
// never passes as a holder.
int64_t callerOf(const handler::Work& w) { return w.user().ID > 0 ? w.user().ID : 0; }

// The caller holds the lock: its user and, trimmed, its device key.
bool holdsLock(const PosCashSessionRow& s, int64_t caller, std::string_view deviceKey) {
  // Both parts have to match, so the same user on a second device does not hold the lock in this
  // sense. Release relies on this stricter test, and enter adds lockedByCaller to it.
  return s.lockUserId && *s.lockUserId == caller && text::trim_space(s.lockDeviceKey) == text::trim_space(deviceKey);
}
// The lock is the caller's, whichever of his devices took it: he enters
// again from another one (a browser closed without leaving) on his own.
bool lockedByCaller(const PosCashSessionRow& s, int64_t caller) {
  return caller > 0 && s.lockUserId && *s.lockUserId == caller;
}
// A lock counts only with both a user and a device key that is not blank; a row with just one of
// them can be entered like a free one.
bool isLocked(const PosCashSessionRow& s) {
  return s.lockUserId && *s.lockUserId > 0 && !text::trim_space(s.lockDeviceKey).empty();
}

// The path's session and the body of an enter or a release (a body that is
// not an object reads as none).
struct LockRequest {
  int64_t id = 0;
  std::string deviceKey;
  bool force = false;
};
// The results of both reads are left unchecked, so a field of the wrong type does not refuse the
// request by itself. The path id is still strict, and a missing force means false.
LockRequest lockRequest(const http::Ctx& c) {
  LockRequest r;
  r.id = posCashPathID(c);
  const json body = posCashBodyOrEmpty(c);
  std::optional<bool> force;
  handler::readText(body, "deviceKey", r.deviceKey);
  handler::readBool(body, "force", force);
  r.force = force.value_or(false);
  return r;
}

// The holder a guarded lock update expects: the lock as it was read.
constexpr const char* kHolderGuard =
    " AND COALESCE(\"posCashSessionLockUserId\", 0) = ? "
    "AND COALESCE(TRIM(\"posCashSessionLockDeviceKey\"), '') = ?";

// Gives the values for kHolderGuard in the order of its placeholders. No user becomes 0 and the
// key is trimmed, as COALESCE and TRIM do on the column's side, so a free session matches as 0 and
// an empty key.
std::vector<db::Value> holderParams(const PosCashSessionRow& s) {
  return {s.lockUserId.value_or(0), std::string(text::trim_space(s.lockDeviceKey))};
}

std::string utcSeconds(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // gmtime_r fills the local tm, so requests running at once share no buffer, and the result is
  // UTC as the Z in the format says.
  gmtime_r(&tt, &tm);
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", tm);
}

// A guarded lock write changed nothing: the holder changed meanwhile, or
// another writer has the row now.
bool lockLost(const std::function<int64_t()>& update) {
  try {
    // The update returns its count of changed rows; 0 means that the id, the status or the holder
    // in its WHERE no longer matched.
    return update() == 0;
  } catch (const std::exception& e) {
    // Only a lock conflict reads as a lost race. Other errors go on to the caller, so a database
    // failure is not reported as a register in use.
    if (db::find_db_error(e) && db::is_lock_conflict(e)) return true;
    throw;
  }
}

}  // namespace

std::optional<std::pair<int64_t, int64_t>> findOpenPosCashSession(const core::Context& ctx, const db::Querier& q,
                                                                  int64_t bankAccountID, int64_t workShiftID) {
  // An id too wide for the key column can match no row, so it is answered as none without asking
  // the database.
  if (!org::fitsIntegerKey(bankAccountID)) return std::nullopt;
  std::string sql =
      "SELECT FIRST 1 \"posCashSessionId\", \"posCashSessionWorkShiftId\" FROM \"posCashSession\" "
      "WHERE \"posCashSessionBankAccountId\" = ? AND \"posCashSessionStatus\" = 'Open' "
      "AND \"posCashSessionIsDeleted\" IS DISTINCT FROM TRUE";
  std::vector<db::Value> params{bankAccountID};
  // A shift below 1 leaves the filter out and finds the open session of any shift. The value joins
  // params together with its placeholder, which keeps the two in step.
  if (workShiftID >= 1 && org::fitsIntegerKey(workShiftID)) {
    sql += " AND \"posCashSessionWorkShiftId\" = ?";
    params.push_back(workShiftID);
  }
  // With FIRST 1 the descending order decides the row: the highest session id wins. A session
  // without a shift gives 0 as the second value.
  auto r = q.query_row(ctx, sql + " ORDER BY \"posCashSessionId\" DESC", params);
  if (!r) return std::nullopt;
  return std::pair{r->get_int64(0), r->opt_int64(1).value_or(0)};
}

// The one form of a session in the replies. An absent branch or lock user becomes null, not 0.
ordered_json posCashSessionJSON(const PosCashSessionRow& s) {
  auto optID = [](const std::optional<int64_t>& v) { return v ? ordered_json(*v) : ordered_json(); };
  return {{"id", s.id},
          {"bankAccountId", s.bankAccountId},
          {"bankAccountTxt", s.bankAccountTxt},
          {"branchId", optID(s.branchId)},
          {"branchTxt", s.branchTxt},
          {"workShiftId", s.workShiftId},
          {"workShiftTxt", s.workShiftTxt},
          {"warehouseId", s.warehouseId},
          {"warehouseTxt", s.warehouseTxt},
          {"profile", s.profile},
          {"openingBalance", s.openingBalance.to_double()},
          {"status", s.status},
          {"openedByUserId", s.openedByUserId},
          {"lockUserId", optID(s.lockUserId)},
          {"lockDeviceKey", s.lockDeviceKey},
          {"lockUserName", s.lockUserName}};
}

int64_t posCashPathID(const http::Ctx& c) {
  auto n = text::parse_int64(text::trim_space(c.param("id")));
  // handler::fail leaves by throwing, so the next line reads a number that is present.
  if (!n || *n < 1) handler::fail("invalidId");
  return *n;
}

json posCashBody(const http::Ctx& c) {
  std::optional<json> j = core::parseJsonBody(c.req().body);
  if (!j || !j->is_object()) handler::fail("invalidBody");
  return std::move(*j);
}

json posCashBodyOrEmpty(const http::Ctx& c) {
  std::optional<json> j = core::parseJsonBody(c.req().body);
  return j && j->is_object() ? std::move(*j) : json::object();
}

PosCashSessionRow requirePosCashSession(const handler::Work& w, int64_t id) {
  // An id beyond the key column's range is treated as a missing session and gives the same 404.
  auto s = org::fitsIntegerKey(id) ? loadPosCashSessionByID(w.ctx(), w.db(), id) : std::nullopt;
  if (!s) handler::fail(handler::ErrNotFound);
  return std::move(*s);
}

void replyWithSession(http::Ctx& c, int status, std::string_view code, const PosCashSessionRow& s) {
  c.json_text(status, ordered_json{{"status", "error"}, {"message", code}, {"item", posCashSessionJSON(s)}}.dump());
}

std::optional<LockedCashSession> lockPosCashSessionTx(const core::Context& ctx, db::Tx& tx, int64_t id) {
  // Returns none for an id no row can hold, before any lock is asked for.
  if (!org::fitsIntegerKey(id)) return std::nullopt;
  // WITH LOCK keeps other writers off the row until tx ends, so the status and opening balance
  // read here stay true for the rest of the caller's transaction. A deleted session is not found
  // and not locked.
  auto r = tx.query_row(ctx,
                        "SELECT \"posCashSessionBankAccountId\", \"posCashSessionBranchId\", \"posCashSessionStatus\", "
                        "\"posCashSessionOpeningBalance\" FROM \"posCashSession\" WHERE \"posCashSessionId\" = ? "
                        "AND \"posCashSessionIsDeleted\" IS DISTINCT FROM TRUE WITH LOCK",
                        {id});
  if (!r) return std::nullopt;
  LockedCashSession s;
  s.id = id;
  s.bankAccountId = r->opt_int64(0).value_or(0);
  // The branch stays empty when the column is, while a missing register, status or balance falls
  // back to 0, empty text or zero.
  s.branchId = r->opt_int64(1);
  s.status = r->opt_string(2).value_or("");
  s.openingBalance = r->opt_decimal(3).value_or(core::Decimal{});
  return s;
}

void GetOpenPosCashSession(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensurePosCashModuleSchema);
  auto readID = [&](const char* name) -> int64_t {
    auto q = c.req().query_param(name);
    auto n = q ? text::parse_int64(text::trim_space(*q)) : std::nullopt;
    // A missing parameter and one that is not a number both read as 0: the register is then
    // refused and the shift is taken as not given.
    return n.value_or(0);
  };
  const int64_t bankAccountID = readID("bankAccountId");
  if (bankAccountID < 1) handler::fail("bankAccountIdRequired");
  const int64_t workShiftID = readID("workShiftId");
  auto found = findOpenPosCashSession(w.ctx(), w.db(), bankAccountID, workShiftID);
  // The search gives only ids, so the full row is loaded in a second read; if it is gone by then,
  // the reply goes on as if none had been found.
  std::optional<PosCashSessionRow> row = found ? loadPosCashSessionByID(w.ctx(), w.db(), found->first) : std::nullopt;
  if (row) {
    // The branch check comes before the reply, so a session of a branch it refuses is not sent.
    handler::refuseOtherBranchDocument(c, row->branchId);
    return replyItem(c, 200, *row);
  }
  ordered_json reply{{"status", "ok"}, {"item", nullptr}};
  // With a shift asked for and nothing found, the register may still be open under another one.
  // That session is sent as registerOpenOther beside a null item, so the client can tell a free
  // register from one in use by another shift.
  if (workShiftID >= 1) {
    if (auto other = findOpenPosCashSession(w.ctx(), w.db(), bankAccountID, 0)) {
      if (auto o = loadPosCashSessionByID(w.ctx(), w.db(), other->first)) {
        handler::refuseOtherBranchDocument(c, o->branchId);
        reply["registerOpenOther"] = posCashSessionJSON(*o);
      }
    }
  }
  c.json_text(200, reply.dump());
}

void OpenPosCashSession(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensurePosCashModuleSchema);
  const json body = posCashBody(c);
  std::optional<int64_t> bankAccountID, branchID, workShiftID, warehouseID;
  std::optional<core::Decimal> opening;
  std::string profile, deviceKey;
  // A register id beyond INTEGER is refused as the register no row holds.
  if (std::optional<int64_t> wide; !handler::readInteger(body, "bankAccountId", bankAccountID) &&
                                   handler::readInt(body, "bankAccountId", wide) && wide && *wide > 0)
    handler::fail("registerNotFound");
  // A field that cannot be read as its type is refused here as a whole; the tests below then deal
  // with ids that are absent or below 1 and name the one at fault.
  if (!handler::readInteger(body, "bankAccountId", bankAccountID) ||
      !handler::readInteger(body, "branchId", branchID) || !handler::readInteger(body, "workShiftId", workShiftID) ||
      !handler::readInteger(body, "warehouseId", warehouseID) ||
      !handler::readDecimal(body, "openingBalance", opening) || !handler::readText(body, "profile", profile) ||
      !handler::readText(body, "deviceKey", deviceKey)) {
    handler::fail("invalidBody");
  }
  profile = normalizePosProfile(profile);
  if (bankAccountID.value_or(0) < 1) handler::fail("bankAccountIdRequired");
  if (workShiftID.value_or(0) < 1) handler::fail("workShiftIdRequired");
  if (warehouseID.value_or(0) < 1) handler::fail("warehouseIdRequired");
  deviceKey = sales::normalizePosDeviceKey(deviceKey);
  // A missing opening balance is zero; a negative one is refused.
  const core::Decimal openingBalance = opening.value_or(core::Decimal());
  if (openingBalance < core::Decimal{}) handler::fail("invalidOpeningBalance");
  // Checks the account before the transaction; the row lock inside still tests that the register
  // exists, as it may have been deleted since.
  assertTreasuryBankAccount(w.ctx(), w.db(), *bankAccountID);

  const int64_t caller = callerOf(w);
  struct Outcome {
    int64_t id = 0;
    bool created = false;
    bool otherShift = false;
  };
  // The register's row lock makes opens of one register take turns, so a
  // second open finds the first's session.
  const Outcome out = handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    // This lock is on the register's row because a first open has no session row to lock yet.
    // Without it two opens at once could both find nothing and both insert.
    if (!tx.query_row(w.ctx(),
                      "SELECT \"bankAccountId\" FROM \"bankAccount\" WHERE \"bankAccountId\" = ? "
                      "AND \"bankAccountIsDeleted\" IS DISTINCT FROM TRUE WITH LOCK",
                      {*bankAccountID})) {
      handler::fail("registerNotFound");
    }
    // Searches all shifts, since a register is to have one open session at a time. With shift 2
    // open on the register, a request for shift 2 gets that session, one for shift 5 is marked
    // otherShift, and neither inserts a row.
    if (auto open = findOpenPosCashSession(w.ctx(), tx, *bankAccountID, 0)) {
      return Outcome{open->first, false, open->second != *workShiftID};
    }
    // The new session starts locked by the caller and his device, so whoever opens it need not
    // enter it as well. An existing session found above keeps its lock, profile and opening
    // balance unchanged.
    auto r =
        tx.query_row(w.ctx(),
                     "INSERT INTO \"posCashSession\" (\"posCashSessionBankAccountId\", \"posCashSessionBranchId\", "
                     "\"posCashSessionWorkShiftId\", \"posCashSessionWarehouseId\", \"posCashSessionProfile\", "
                     "\"posCashSessionOpeningBalance\", \"posCashSessionStatus\", \"posCashSessionLockUserId\", "
                     "\"posCashSessionLockDeviceKey\", \"posCashSessionLockDateTime\", \"posCashSessionIsDeleted\", "
                     "\"posCashSessionUserId\", \"posCashSessionDateTime\") "
                     "VALUES (?, ?, ?, ?, ?, ?, 'Open', ?, ?, CURRENT_TIMESTAMP, FALSE, ?, CURRENT_TIMESTAMP) "
                     "RETURNING \"posCashSessionId\"",
                     {*bankAccountID, branchID.value_or(0) > 0 ? db::Value(*branchID) : db::Value(), *workShiftID,
                      *warehouseID, profile, openingBalance, handler::writerID(caller), deviceKey,
                      handler::writerID(caller)});
    return Outcome{r->get_int64(0), true, false};
  });
  const PosCashSessionRow row = requirePosCashSession(w, out.id);
  // The register's open session of another branch is not this user's.
  if (!out.created) handler::refuseOtherBranchDocument(c, row.branchId);
  // Follows the branch check, because this refusal also sends the session's row. Otherwise a new
  // session is answered with 201 and one already open with 200.
  if (out.otherShift) return replyWithSession(c, 409, "registerOpenOtherShift", row);
  replyItem(c, out.created ? 201 : 200, row);
}

void EnterPosCashSession(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensurePosCashModuleSchema);
  LockRequest req = lockRequest(c);
  const int64_t id = req.id;
  const std::string deviceKey = sales::normalizePosDeviceKey(req.deviceKey);
  const bool force = req.force;
  const PosCashSessionRow s = requirePosCashSession(w, id);
  if (s.status != "Open") handler::fail("registerNotOpen");
  const int64_t caller = callerOf(w);
  std::optional<std::string> forceNote;
  // A free session, the caller's own lock and his lock from another device all pass without force.
  // If user 5 holds it on till A, user 5 on till B goes in, while user 8 gets 409, or 403 when he
  // sends force without the right to it.
  if (isLocked(s) && !holdsLock(s, caller, deviceKey) && !lockedByCaller(s, caller)) {
    if (!force) return replyWithSession(c, 409, "registerInUse", s);
    if (!canForcePosLock(c)) return replyWithSession(c, 403, "supervisorRequired", s);
    // Filled only when a lock is taken from somebody else; a normal entry leaves the stored note
    // as it is.
    forceNote = fmt::format("force-enter by user {} at {}", caller, utcSeconds(posCashNow(c)));
  }
  // Guarded by the holder read above: of two entries at once, one wins.
  const bool lost = lockLost([&] {
    // Unlike an open, this write is not run again after a conflict: the holder it was decided on
    // may have changed, so lockLost turns the conflict into a refusal.
    return w.write([&](db::Tx& tx) {
      std::vector<db::Value> p{handler::writerID(caller), deviceKey};
      std::string sql =
          "UPDATE \"posCashSession\" SET \"posCashSessionLockUserId\" = ?, \"posCashSessionLockDeviceKey\" = ?, "
          "\"posCashSessionLockDateTime\" = CURRENT_TIMESTAMP";
      if (forceNote) {
        sql += ", \"posCashSessionForceNote\" = ?";
        p.push_back(*forceNote);
      }
      // The session may have been closed since it was read, and the status test here stops a
      // closed one from being locked again.
      sql +=
          " WHERE \"posCashSessionId\" = ? AND \"posCashSessionIsDeleted\" IS DISTINCT FROM TRUE "
          "AND \"posCashSessionStatus\" = 'Open'";
      // Values are bound by position: user, device key, the note if there is one, id, then the
      // holder pair. A new placeholder needs its value pushed at the same place.
      p.push_back(id);
      sql += kHolderGuard;
      for (auto& v : holderParams(s)) p.push_back(std::move(v));
      return tx.exec(w.ctx(), sql, p);
    });
  });
  // Read again after the write, so the reply shows the lock as it now stands: the caller's own, or
  // that of whoever won.
  const PosCashSessionRow now = requirePosCashSession(w, id);
  if (lost) {
    // Losing has two causes, told apart here: a session closed meanwhile gives registerNotOpen, a
    // changed holder gives registerInUse with the current row.
    if (now.status != "Open") handler::fail("registerNotOpen");
    return replyWithSession(c, 409, "registerInUse", now);
  }
  replyItem(c, 200, now);
}

void ReleasePosCashSessionLock(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensurePosCashModuleSchema);
  const LockRequest req = lockRequest(c);
  const int64_t id = req.id;
  const std::string& deviceKey = req.deviceKey;
  const bool force = req.force;
  const PosCashSessionRow s = requirePosCashSession(w, id);
  // Stricter than entering: the same user on another device needs force here as well, and force
  // needs the right to it.
  if (!holdsLock(s, callerOf(w), deviceKey)) {
    if (!force) handler::fail("registerInUse");
    if (!canForcePosLock(c)) handler::fail("supervisorRequired");
  }
  const bool lost = lockLost([&] {
    return w.write([&](db::Tx& tx) {
      std::vector<db::Value> p{id};
      // Even a forced release clears only the lock that was read. If someone else entered in
      // between, the guard matches no row and his lock stays.
      for (auto& v : holderParams(s)) p.push_back(std::move(v));
      return tx.exec(w.ctx(),
                     std::string("UPDATE \"posCashSession\" SET \"posCashSessionLockUserId\" = NULL, "
                                 "\"posCashSessionLockDeviceKey\" = NULL, \"posCashSessionLockDateTime\" = NULL "
                                 "WHERE \"posCashSessionId\" = ? AND \"posCashSessionIsDeleted\" IS DISTINCT FROM TRUE") +
                         kHolderGuard,
                     p);
    });
  });
  if (lost) handler::fail("registerInUse");
  replyItem(c, 200, requirePosCashSession(w, id));
}

}  // namespace qorvan::pos
