/*
 * Serves the reading of one cash session, the booking of a cash movement in it, and its close.
 * Both writes check the body and an early read of the session first, then repeat the status check
 * under the session's row lock, where the rows and the journal entry are written in one
 * transaction. Expected cash is the opening balance plus signed movements plus cash pay lines of
 * posted invoices, and the close compares it with the counted amount. Each handler answers with
 * the same session detail, read anew after any write has ended.
 */
#include <fmt/format.h>

#include <chrono>
#include <vector>

#include "banking/payment_method_types.hpp"
#include "core/dbtime.hpp"
#include "core/text.hpp"
#include "db/schema.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "ledger/branch_settings.hpp"
#include "ledger/journal_schema.hpp"
#include "ledger/journal_writer.hpp"
#include "masters/records.hpp"
#include "pos/server/cash_common.hpp"
#include "pos/server/module.hpp"
#include "sales/till/branch_settings.hpp"
#include "sales/till/cash_sessions.hpp"
#include "sales/till/supervisor.hpp"
#include "sales/invoice_schema.hpp"

namespace qorvan::pos {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using core::Decimal;
namespace text = core::text;

// The journal keeps a source name beside the source id. Movements pass a movement id and closes
// pass a session id, so the two names keep movement 7 and session 7 apart.
constexpr std::string_view kMovementSource = "posCashMovement";
constexpr std::string_view kCloseSource = "posCashSessionClose";

// Case and outer spaces are ignored and the spelling of the list is returned, so " withdraw "
// becomes "Withdraw". The handler's comparisons and the CASE in sumPosCashMovements match that
// exact spelling, so a new type must be added here and given its sign there.
std::string normalizePosCashMovementType(std::string_view raw) {
  const std::string t = text::to_lower(text::trim_space(raw));
  for (const char* name : {"Withdraw", "Deposit", "Count", "Transfer", "Drawer"}) {
    if (t == text::to_lower(name)) return name;
  }
  handler::fail("invalidMovementType");
}

// The sales tables the expected cash reads, and the index it reads them by.
void ensurePosCashSalesReads(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  // The invoice table has to exist before the index on it can be created, so the schema step goes
  // first.
  sales::ensureSalesInvoiceSchema(ctx, db);
  db::ensureIndexOncePerDatabase(ctx, db, "IX_salesInvoice_posCashSessionId", "salesInvoice",
                                 "CREATE INDEX \"IX_salesInvoice_posCashSessionId\" ON \"salesInvoice\" "
                                 "(\"salesInvoicePosCashSessionId\")");
}

// The write routes touch more than the cash tables: branch settings give the contra accounts and
// the journal takes the entries. All of it is ensured before the write transaction begins.
void ensureCashWrites(const handler::Work& w) {
  w.ensure(ensurePosCashModuleSchema);
  w.ensure(ensurePosCashSalesReads);
  w.ensure(ensurePosBranchSettingSchema);
  w.ensure(ledger::ensureJournalSchema);
}

// Deposits in, withdrawals and transfers out; counts and drawer events
// move nothing.
Decimal sumPosCashMovements(const core::Context& ctx, const db::Querier& q, int64_t sessionID) {
  // The stored amount is never negative; the sign comes from the type alone. Deposit 50, Withdraw
  // 30 and Count 500 sum to 20. The loop in sessionDetailJSON applies the same signs, so a change
  // of one needs the same change in the other, or the shown and the closed expected cash differ.
  auto r = q.query_row(ctx,
                       "SELECT SUM(CASE \"posCashMovementType\" WHEN 'Deposit' THEN \"posCashMovementAmount\" "
                       "WHEN 'Withdraw' THEN -\"posCashMovementAmount\" WHEN 'Transfer' THEN -\"posCashMovementAmount\" "
                       "ELSE 0 END) FROM \"posCashMovement\" WHERE \"posCashMovementSessionId\" = ? "
                       "AND \"posCashMovementIsDeleted\" IS DISTINCT FROM TRUE",
                       {sessionID});
  // SUM over no rows is NULL, so a session without movements comes out as zero.
  return r ? r->opt_decimal(0).value_or(Decimal{}) : Decimal{};
}

// Cash pay lines of the session's posted invoices.
Decimal sumPosSessionSalesCashNet(const core::Context& ctx, const db::Querier& q, int64_t sessionID) {
  // An id below 1 belongs to no session and is answered as zero without a query.
  if (sessionID < 1) return {};
  // A pay line counts when its type equals the cash type or holds the letters "cash" anywhere;
  // CONTAINING ignores case, so "Petty Cash" counts too. Invoices in any status but Posted add
  // nothing, and neither do deleted invoices or deleted lines.
  auto r = q.query_row(ctx,
                       "SELECT SUM(pl.\"salesInvoicePayLineAmount\") FROM \"salesInvoice\" si "
                       "JOIN \"salesInvoicePayLine\" pl ON pl.\"salesInvoiceId\" = si.\"salesInvoiceId\" "
                       "AND pl.\"salesInvoicePayLineIsDeleted\" IS DISTINCT FROM TRUE "
                       "WHERE si.\"salesInvoicePosCashSessionId\" = ? AND si.\"salesInvoiceStatus\" = 'Posted' "
                       "AND si.\"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE "
                       "AND (pl.\"salesInvoicePayLinePaymentMethodType\" = ? "
                       "OR pl.\"salesInvoicePayLinePaymentMethodType\" CONTAINING ?)",
                       {sessionID, std::string(banking::kPayTypeCash), std::string("cash")});
  return r ? r->opt_decimal(0).value_or(Decimal{}) : Decimal{};
}

// Builds the reply item the three handlers share: the session's own fields, then the totals, then
// the live movements with the newest first. A missing session ends in 404 before anything else is
// read.
ordered_json sessionDetailJSON(const handler::Work& w, int64_t id) {
  const PosCashSessionRow s = requirePosCashSession(w, id);
  ordered_json out = posCashSessionJSON(s);
  ordered_json movements = ordered_json::array();
  Decimal movementsSum, salesCash;
  std::optional<Decimal> counted, variance;
  std::string closeNote;
  // Movements, cash sales and the close figures are read in one read-only transaction, which
  // changes nothing and is committed only to end it.
  db::Tx tx = w.db()->begin(w.ctx(), db::TxOptions::read_only());
  db::Rows rows =
      tx.query(w.ctx(),
               "SELECT \"posCashMovementId\", \"posCashMovementSessionId\", \"posCashMovementType\", "
               "\"posCashMovementAmount\", \"posCashMovementNote\", \"posCashMovementUserId\", "
               "CAST(\"posCashMovementDateTime\" AS VARCHAR(222)) FROM \"posCashMovement\" "
               "WHERE \"posCashMovementSessionId\" = ? AND \"posCashMovementIsDeleted\" IS DISTINCT FROM TRUE "
               "ORDER BY \"posCashMovementId\" DESC",
               {id});
  while (rows.next()) {
    const std::string type = rows.opt_string(2).value_or("");
    const Decimal amount = rows.opt_decimal(3).value_or(Decimal{});
    // Adds up while listing, with the signs sumPosCashMovements uses; Count and Drawer rows are
    // listed but leave the sum alone.
    if (type == "Deposit") movementsSum += amount;
    if (type == "Withdraw" || type == "Transfer") movementsSum -= amount;
    movements.push_back({{"id", rows.get_int64(0)},
                         {"sessionId", rows.opt_int64(1).value_or(0)},
                         {"type", type},
                         {"amount", amount.to_double()},
                         {"note", rows.opt_string(4).value_or("")},
                         {"userId", rows.opt_int64(5).value_or(0)},
                         {"dateTime", rows.opt_string(6).value_or("")}});
  }
  salesCash = sumPosSessionSalesCashNet(w.ctx(), tx, id);
  if (auto r = tx.query_row(w.ctx(),
                            "SELECT \"posCashSessionCountedBalance\", \"posCashSessionVariance\", "
                            "\"posCashSessionCloseNote\" FROM \"posCashSession\" WHERE \"posCashSessionId\" = ?",
                            {id})) {
    counted = r->opt_decimal(0);
    variance = r->opt_decimal(1);
    closeNote = r->opt_string(2).value_or("");
  }
  tx.commit();
  // An empty column is answered as null, not 0, so a session without a count is told apart from
  // one counted at zero.
  auto optMoney = [](const std::optional<Decimal>& d) { return d ? ordered_json(d->to_double()) : ordered_json(); };
  out["movementsSum"] = movementsSum.to_double();
  out["salesCashTotal"] = salesCash.to_double();
  // Computed from the current rows on each read; the expected balance a close stored is not read
  // here. The sum is made in Decimal and turned into a double only for the reply, so no rounding
  // builds up between the parts.
  out["expectedBalance"] = (s.openingBalance + movementsSum + salesCash).to_double();
  out["countedBalance"] = optMoney(counted);
  out["variance"] = optMoney(variance);
  out["closeNote"] = closeNote;
  out["movements"] = std::move(movements);
  return out;
}

// The journal date is the local calendar time of the module's clock, while the movement and close
// rows take the database's CURRENT_TIMESTAMP.
core::CivilTime entryDate(const http::Ctx& c) {
  const auto now = std::chrono::system_clock::to_time_t(posCashNow(c));
  return core::LocalCivil(core::Time::from_unix(now));
}

// Any refusal of a supervisor check answers the one code.
template <typename F>
void asSupervisorCheck(F&& check) {
  try {
    check();
  } catch (const core::Error& e) {
    // Only these two codes are folded into one; any other error, such as one from the database,
    // goes on unchanged and is not mistaken for a refusal.
    if (e.is("unauthorized") || e.is(ErrSupervisorRequired)) handler::fail(ErrSupervisorRequired);
    throw;
  }
}

}  // namespace

void GetPosCashSession(http::Ctx& c) {
  handler::Work w(c);
  w.ensure(ensurePosCashModuleSchema);
  w.ensure(ensurePosCashSalesReads);
  const int64_t id = posCashPathID(c);
  c.json_text(200, ordered_json{{"status", "ok"}, {"item", sessionDetailJSON(w, id)}}.dump());
}

void PostPosCashMovement(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Posting);
  ensureCashWrites(w);
  const int64_t id = posCashPathID(c);
  const json body = posCashBody(c);
  std::string typeText, note, supervisorName, supervisorPassword;
  std::optional<Decimal> amountIn;
  std::optional<int64_t> target;
  if (!handler::readText(body, "type", typeText) || !handler::readDecimal(body, "amount", amountIn) ||
      !handler::readText(body, "note", note) || !handler::readInteger(body, "targetBankAccountId", target) ||
      !handler::readText(body, "supervisorUsername", supervisorName) ||
      !handler::readText(body, "supervisorPassword", supervisorPassword)) {
    handler::fail("invalidBody");
  }
  const std::string type = normalizePosCashMovementType(typeText);
  Decimal amount = amountIn.value_or(Decimal());
  // Stands before the Drawer case, so a negative amount is refused for every type, even where the
  // amount is then set to zero.
  if (amount < Decimal{}) handler::fail("invalidAmount");
  if (type == "Drawer") amount = Decimal{};
  // Only these three types move money between accounts, so they need an amount above zero and a
  // journal entry. A Count may come without an amount and is stored as 0.
  const bool journalled = type == "Deposit" || type == "Withdraw" || type == "Transfer";
  if (journalled && amount <= Decimal{}) handler::fail("invalidAmount");

  // This read refuses early and supplies the branch and register for the checks below. It holds no
  // lock, so the status is tested again inside the transaction.
  const PosCashSessionRow s = requirePosCashSession(w, id);
  if (s.status != "Open") handler::fail("registerNotOpen");
  note = core::text::trimmed(note);
  if (type == "Transfer") {
    if (target.value_or(0) < 1) handler::fail("targetRegisterRequired");
    if (*target == s.bankAccountId) handler::fail("targetRegisterInvalid");
    // The target is written into the note too: "Float" to register 9 becomes "Float
    // [targetBankAccountId:9]". A transfer's note is therefore never empty, and the noteRequired
    // test below can only refuse a withdrawal.
    note = core::text::trimmed(fmt::format("{} [targetBankAccountId:{}]", note.empty() ? "Transfer" : note, *target));
  }
  if ((type == "Withdraw" || type == "Transfer") && note.empty()) handler::fail("noteRequired");
  note = text::cut_bytes(note, handler::kTextColumnChars);
  if (type == "Withdraw" || type == "Transfer") {
    asSupervisorCheck([&] {
      enforcePosCashSupervisorCreds(c, w.ctx(), w.db(), s.branchId,
                                    type == "Withdraw" ? "cash.withdraw.needsSupervisor"
                                                       : "cash.transfer.needsSupervisor",
                                    supervisorName, supervisorPassword);
    });
  }
  // Picks the two sides of the entry. A deposit debits the register and credits the clearing
  // account; a withdrawal debits the destination account and credits the register; a transfer
  // debits the target register and credits this one. A missing account refuses the movement before
  // the transaction starts.
  int64_t debit = 0, credit = 0;
  if (journalled) {
    const int64_t registerCard = ledger::loadBankAccountGLAccountCardID(w.ctx(), w.db(), s.bankAccountId);
    if (registerCard < 1) handler::fail("registerGLAccountRequired");
    const ledger::BranchSettings settings = loadPosBranchSettingsMap(w.ctx(), w.db(), s.branchId.value_or(0));
    if (type == "Deposit") {
      debit = registerCard;
      credit = ledger::posBranchSettingInt(&settings, "pos.cash.depositClearingAccountCardId");
      if (credit < 1) handler::fail("depositClearingAccountRequired");
    } else if (type == "Transfer") {
      debit = org::fitsIntegerKey(*target) ? ledger::loadBankAccountGLAccountCardID(w.ctx(), w.db(), *target) : 0;
      if (debit < 1) handler::fail("targetRegisterGLAccountRequired");
      credit = registerCard;
    } else {
      debit = ledger::posBranchSettingInt(&settings, "pos.cash.withdrawalDestinationAccountCardId");
      if (debit < 1) handler::fail("withdrawalDestinationAccountRequired");
      credit = registerCard;
    }
  }
  const int64_t caller = w.user().ID > 0 ? w.user().ID : 0;
  const core::CivilTime date = entryDate(c);
  // The lambda may run more than once, so it takes its inputs from outside without changing them
  // and writes only through tx.
  const int64_t movementID = handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    // The session's lock first (with a transfer's target, by ascending id),
    // so a close computes its expected cash with this movement or without.
    std::optional<int64_t> targetSession;
    // The newest open session of the target register receives the money, whatever its shift. It is
    // found without a lock and may close before the lock is gained, which is why its status is
    // tested again below.
    if (type == "Transfer") {
      auto open = findOpenPosCashSession(w.ctx(), tx, *target, 0);
      if (!open) handler::fail("transferTargetSessionRequired");
      targetSession = open->first;
    }
    std::optional<LockedCashSession> source, into;
    // Two opposite transfers lock in the same order and cannot each wait for the other. From
    // session 12 to session 7, 7 is locked first and then 12; from 7 to 12 the order is the same.
    if (targetSession && *targetSession < id) into = lockPosCashSessionTx(w.ctx(), tx, *targetSession);
    source = lockPosCashSessionTx(w.ctx(), tx, id);
    if (targetSession && *targetSession > id) into = lockPosCashSessionTx(w.ctx(), tx, *targetSession);
    if (!source) handler::fail(handler::ErrNotFound);
    if (source->status != "Open") handler::fail("registerNotOpen");
    if (targetSession && (!into || into->status != "Open")) handler::fail("transferTargetSessionRequired");

    auto r = tx.query_row(w.ctx(),
                          "INSERT INTO \"posCashMovement\" (\"posCashMovementSessionId\", \"posCashMovementType\", "
                          "\"posCashMovementAmount\", \"posCashMovementNote\", \"posCashMovementTargetBankAccountId\", "
                          "\"posCashMovementIsDeleted\", \"posCashMovementUserId\", \"posCashMovementDateTime\") "
                          "VALUES (?, ?, ?, ?, ?, FALSE, ?, CURRENT_TIMESTAMP) RETURNING \"posCashMovementId\"",
                          {id, type, amount, note, target.value_or(0) > 0 ? db::Value(*target) : db::Value(),
                           handler::writerID(caller)});
    const int64_t newID = r->get_int64(0);
    if (journalled) {
      ledger::JournalCurrencyStamp stamp;
      // The branch comes from the locked row, not from the earlier read.
      stamp.BranchID = source->branchId.value_or(0);
      ledger::insertTwoLineJournalEntryTx(w.ctx(), tx, "JE-PCM", kMovementSource, newID, debit, amount,
                                          fmt::format("POS cash {} ({})", type, note), credit, caller, date, stamp);
    }
    // The receiving session gets a Deposit row of the same amount, so its expected cash rises by
    // what this one loses: a transfer of 40 is -40 here and +40 there. No second journal entry is
    // made, because the one above already holds both registers.
    if (targetSession) {
      tx.exec(w.ctx(),
              "INSERT INTO \"posCashMovement\" (\"posCashMovementSessionId\", \"posCashMovementType\", "
              "\"posCashMovementAmount\", \"posCashMovementNote\", \"posCashMovementTargetBankAccountId\", "
              "\"posCashMovementIsDeleted\", \"posCashMovementUserId\", \"posCashMovementDateTime\") "
              "VALUES (?, 'Deposit', ?, ?, ?, FALSE, ?, CURRENT_TIMESTAMP)",
              {*targetSession, amount, text::cut_bytes(fmt::format("Transfer in from session {}", id), 222),
               source->bankAccountId, handler::writerID(caller)});
    }
    return newID;
  });
  // Runs after the write has returned, since the detail opens a transaction of its own and has to
  // see the new movement.
  c.json_text(201,
              ordered_json{{"status", "ok"}, {"movementId", movementID}, {"item", sessionDetailJSON(w, id)}}.dump());
}

void ClosePosCashSession(http::Ctx& c) {
  handler::Work w(c);
  ensureCashWrites(w);
  const int64_t id = posCashPathID(c);
  const json body = posCashBody(c);
  std::string note, supervisorName, supervisorPassword;
  std::optional<Decimal> countedIn;
  if (!handler::readDecimal(body, "countedBalance", countedIn) || !handler::readText(body, "note", note) ||
      !handler::readText(body, "supervisorUsername", supervisorName) ||
      !handler::readText(body, "supervisorPassword", supervisorPassword)) {
    handler::fail("invalidBody");
  }
  // A body without countedBalance closes with a count of zero, and the whole expected cash then
  // becomes the shortage.
  const Decimal counted = countedIn.value_or(Decimal());
  if (counted < Decimal{}) handler::fail("invalidCountedBalance");
  note = text::cut_bytes(core::text::trimmed(note), handler::kTextColumnChars);
  const PosCashSessionRow s = requirePosCashSession(w, id);
  if (s.status != "Open") handler::fail("registerAlreadyClosed");
  const int64_t registerCard = ledger::loadBankAccountGLAccountCardID(w.ctx(), w.db(), s.bankAccountId);
  const int64_t caller = w.user().ID > 0 ? w.user().ID : 0;
  const core::CivilTime date = entryDate(c);
  // Asked once, outside the transaction; a caller who may force locks needs no further supervisor
  // credentials for a large variance.
  const bool supervisorSignedIn = canForcePosLock(c);
  // Lives outside the lambda so that a rerun after a conflict does not check the same credentials
  // again.
  bool supervisorChecked = false;
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    // Sums and checks after the session's lock: a movement either counts
    // here or waits for the close and finds the session closed.
    auto locked = lockPosCashSessionTx(w.ctx(), tx, id);
    if (!locked) handler::fail(handler::ErrNotFound);
    if (locked->status != "Open") handler::fail("registerAlreadyClosed");
    // Opening 100, movements of +20 and cash sales of 200 give 320. A count of 318.50 leaves a
    // variance of -1.50, a shortage; a count of 321 leaves +1, an overage.
    const Decimal expected =
        locked->openingBalance + sumPosCashMovements(w.ctx(), tx, id) + sumPosSessionSalesCashNet(w.ctx(), tx, id);
    const Decimal variance = counted - expected;
    const Decimal size = variance.abs();
    // A variance of exactly 1 in either direction passes without a supervisor; 1.50 asks for one.
    if (size > Decimal::from_int(1) && !supervisorSignedIn && !supervisorChecked) {
      asSupervisorCheck([&] { verifyPosSupervisorCredentials(c, supervisorName, supervisorPassword); });
      supervisorChecked = true;
    }
    // A difference of one millionth or less is stored with the session but makes no journal entry,
    // and then no variance account is needed.
    const bool posts = size > Decimal::from_micros(1);
    int64_t varianceCard = 0;
    if (posts) {
      const ledger::BranchSettings settings = loadPosBranchSettingsMap(w.ctx(), tx, locked->branchId.value_or(0));
      varianceCard = ledger::posBranchSettingInt(&settings, "pos.cash.varianceAccountCardId");
      if (varianceCard < 1) handler::fail("cashVarianceAccountRequired");
    }
    // Status, figures and lock columns change in one statement, so a closed session keeps no lock
    // holder.
    tx.exec(w.ctx(),
            "UPDATE \"posCashSession\" SET \"posCashSessionStatus\" = 'Closed', \"posCashSessionCountedBalance\" = ?, "
            "\"posCashSessionExpectedBalance\" = ?, \"posCashSessionVariance\" = ?, \"posCashSessionCloseNote\" = ?, "
            "\"posCashSessionClosedDateTime\" = CURRENT_TIMESTAMP, \"posCashSessionLockUserId\" = NULL, "
            "\"posCashSessionLockDeviceKey\" = NULL, \"posCashSessionLockDateTime\" = NULL "
            "WHERE \"posCashSessionId\" = ? AND \"posCashSessionStatus\" = 'Open' "
            "AND \"posCashSessionIsDeleted\" IS DISTINCT FROM TRUE",
            {counted, expected, variance, note, id});
    if (posts) {
      // The register's account is demanded only when there is a variance to post; a balanced
      // session closes without one.
      if (registerCard < 1) handler::fail("registerGLAccountRequired");
      // The entry takes the size without its sign, and the sign picks the sides. For -1.50 the
      // variance account is debited and the register credited with 1.50; for an overage the sides
      // change places.
      const bool shortage = variance < Decimal{};
      ledger::JournalCurrencyStamp stamp;
      stamp.BranchID = locked->branchId.value_or(0);
      ledger::insertTwoLineJournalEntryTx(w.ctx(), tx, "JE-PCC", kCloseSource, id,
                                          shortage ? varianceCard : registerCard, size,
                                          "POS cash session close variance", shortage ? registerCard : varianceCard,
                                          caller, date, stamp);
    }
  });
  c.json_text(200, ordered_json{{"status", "ok"}, {"item", sessionDetailJSON(w, id)}}.dump());
}

}  // namespace qorvan::pos
