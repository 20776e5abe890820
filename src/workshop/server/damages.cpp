/*
 * Records parts damaged in a technician's custody, reverses such records and lists them. Creating
 * one takes the quantity out of custody, inserts the damage row and posts its cost, in one
 * transaction. Reversing gives the quantity back, soft-deletes the journal and marks the row
 * deleted. Damage and journal are tied by kDamageSource and the damage id, so both sides must use
 * the same pair.
 */
#include "workshop/server/damages.hpp"

#include <nlohmann/json.hpp>

#include "auth/permission_tokens.hpp"
#include "auth/user_identity.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "handler/document_writes.hpp"
#include "handler/reference_checks.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "ledger/branch_settings.hpp"
#include "ledger/journal_schema.hpp"
#include "ledger/journal_writer.hpp"
#include "sales/till/branch_settings.hpp"
#include "purchases/documents.hpp"
#include "stock/stock_transfer_links.hpp"
#include "workshop/server/material_http.hpp"
#include "workshop/server/material_request_rows.hpp"
#include "workshop/server/material_requests.hpp"
#include "workshop/server/routes.hpp"
#include "workshop/server/schema.hpp"
#include "workshop/server/tickets.hpp"
#include "workshop/server/codes.hpp"

namespace qorvan::workshop {
namespace {

using OJ = nlohmann::ordered_json;

[[noreturn]] void refuse(int status, const char* code) { throw core::Error::refusal(status, code); }

// Written with each damage journal and used to find it again, for its entry id and on reversal.
// With another text here, damages already posted would no longer find their journals.
constexpr std::string_view kDamageSource = "maintenanceDamage";

int64_t cardByCode(const core::Context& ctx, const db::Querier& q, std::string_view code) {
  try {
    return stock::loadAccountCardIDByCodeQuery(ctx, q, code);
  } catch (const core::Error& e) {
    // A chart without the card is no failure here: the missing row becomes 0, which the journal
    // code reads as no account. Other errors go on to the caller.
    if (e.text() == handler::ErrNoRows) return 0;
    throw;
  }
}

void ensureDamageSchemas(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  ensureMaintenanceMaterialRequestSchemas(ctx, db);
}

}  // namespace

core::Decimal loadItemAverageCostTx(const core::Context& ctx, db::Tx& tx, int64_t itemID) {
  // Zero stands alike for an unusable id, an item that is missing or deleted, and an item without
  // a cost. In each case the damage ends up with no journal.
  if (itemID < 1 || !handler::fitsIntegerColumn(itemID)) return {};
  auto r =
      tx.query_row(ctx,
                   "SELECT COALESCE(\"itemAverageCost\", 0) FROM \"item\" WHERE \"itemId\" = ? AND \"itemIsDeleted\" "
                   "IS DISTINCT FROM TRUE",
                   {itemID});
  return r ? r->get_decimal(0) : core::Decimal();
}

// The result has three forms: empty for unusable input or a cost of zero, a cost without an entry
// when an account is missing, and a cost with its entry. CreateMaintenanceDamage tells them apart
// to fill the row and the reply.
MaintenanceDamageJournal postMaintenanceDamageJournalTx(const core::Context& ctx,
                                                        const std::shared_ptr<db::Database>& /*db*/, db::Tx& tx,
                                                        int64_t damageID, int64_t branchID, int64_t itemID,
                                                        int64_t userID, core::WideDecimal qty,
                                                        const std::string& notes) {
  MaintenanceDamageJournal out;
  if (damageID < 1 || itemID < 1 || qty <= core::WideDecimal()) return out;
  // The quantity as typed: a third typed as 0.3333333 of a part at 3 costs 1.
  out.cost = (qty * loadItemAverageCostTx(ctx, tx, itemID)).rounded();
  if (out.cost.micros() <= 0) return out;
  const ledger::BranchSettings s = pos::loadPosBranchSettingsMap(ctx, tx, branchID);
  int64_t expense = ledger::posBranchSettingInt(&s, "maintenance.damage.expenseAccountCardId");
  int64_t inventory = ledger::posBranchSettingInt(&s, "maintenance.damage.inventoryAccountCardId");
  // Each account falls back by itself: with only the inventory setting filled, inventory comes
  // from the setting and expense from the card with code "52". A branch whose settings were never
  // written can therefore still post.
  if (expense < 1) expense = cardByCode(ctx, tx, "52");
  if (inventory < 1) inventory = cardByCode(ctx, tx, "114");
  // The cost is already in the result, so the caller can store it and report that the journal was
  // skipped.
  if (expense < 1 || inventory < 1) return out;
  // The damage number goes first and the note last, before the whole text is fitted by
  // trimToVarchar222.
  std::string text = "Maintenance damage #" + std::to_string(damageID);
  if (const std::string n = core::text::trimmed(notes); !n.empty()) text += " \u2014 " + n;
  ledger::JournalCurrencyStamp stamp;
  stamp.BranchID = branchID;
  ledger::insertTwoLineJournalEntryTx(ctx, tx, "JE-MDMG", kDamageSource, damageID, expense, out.cost,
                                      core::text::trimToVarchar222(text), inventory, userID, purchases::nowCivil(),
                                      stamp);
  // The entry id is looked up by its source within the same transaction, which sees the entry just
  // inserted; 0 means none was found.
  out.entryID = ledger::liveJournalOfSource(ctx, tx, kDamageSource, damageID).value_or(0);
  return out;
}

// Works in the caller's transaction and reports by coded errors, which ReverseMaintenanceDamage
// turns into HTTP answers.
void reverseMaintenanceDamageTx(const core::Context& ctx, db::Tx& tx, int64_t damageID, int64_t userID) {
  if (damageID < 1 || !handler::fitsIntegerColumn(damageID))
    throw core::Error::coded(codes::kMaintenanceDamageNotFound);
  // Locked: a second reversal (or the demo purge) waits, then finds it
  // reversed, so custody is given back once.
  auto r =
      tx.query_row(ctx,
                   "SELECT COALESCE(\"maintenanceDamageBranchId\", 0), COALESCE(\"maintenanceDamageTechnicianUserId\", "
                   "0), COALESCE(\"maintenanceDamageItemId\", 0), COALESCE(\"maintenanceDamageQty\", 0), "
                   "COALESCE(\"maintenanceDamageIsDeleted\", FALSE) FROM \"maintenanceDamage\" WHERE "
                   "\"maintenanceDamageId\" = ? WITH LOCK",
                   {damageID});
  if (!r || r->get_bool(4)) throw core::Error::coded(codes::kMaintenanceDamageNotFound);
  const int64_t item = r->get_int64(2);
  const core::Decimal qty = r->get_decimal(3);
  // Without an item or a quantity above 0 there is nothing to give back; a negative quantity would
  // even take parts out of custody.
  if (item < 1 || qty.micros() <= 0) throw core::Error::coded(codes::kMaintenanceDamageNotReversible);
  // Mirrors the step in CreateMaintenanceDamage: 2 taken then are 2 given back now. They go to the
  // branch and technician stored on the row, who need not be the ones reversing it.
  applyMaintenanceTechnicianStockDeltaTx(ctx, tx, r->get_int64(0), r->get_int64(1), item, qty, userID);
  ledger::ensureJournalSchemaTx(ctx, tx);
  ledger::softDeleteJournalsBySourceTx(ctx, tx, kDamageSource, damageID, userID);
  // The row's user and time are overwritten too, so a reversed damage shows who reversed it and
  // when.
  tx.exec(ctx,
          "UPDATE \"maintenanceDamage\" SET \"maintenanceDamageIsDeleted\" = TRUE, \"maintenanceDamageUserId\" = ?, "
          "\"maintenanceDamageDateTime\" = CURRENT_TIMESTAMP WHERE \"maintenanceDamageId\" = ?",
          {handler::writerID(userID), damageID});
}

void CreateMaintenanceDamage(http::Ctx& c) {
  const nlohmann::json j = materialObjectBody(c, "dataError");
  std::optional<int64_t> item, request, ticket, mr, tech;
  // The quantity is kept in two forms: as typed for the cost, and rounded for custody and the
  // damage row. 0.3333333 is stored as 0.333333, but its cost is worked out from all seven digits.
  std::optional<core::WideDecimal> qtyIn;
  std::string notes;
  if (!handler::readInteger(j, "itemId", item) || !handler::readWideDecimal(j, "qty", qtyIn) ||
      !handler::readText(j, "notes", notes) || !handler::readInteger(j, "maintenanceRequestId", request) ||
      !handler::readInteger(j, "maintenanceTicketId", ticket) ||
      !handler::readInteger(j, "maintenanceMaterialRequestId", mr) || !handler::readInteger(j, "technicianUserId", tech))
    refuse(400, "dataError");
  if (item.value_or(0) < 1) refuse(400, "damageItemRequired");
  core::Decimal qty;
  try {
    // A number that cannot be rounded into the narrower type throws, and is answered as bad input.
    // A missing quantity becomes 0 and is refused below.
    qty = qtyIn.value_or(core::WideDecimal()).rounded();
  } catch (const std::exception&) {
    refuse(400, "dataError");
  }
  // Looks at the rounded value: 0.0000001 is above 0 as typed but rounds to 0, and would otherwise
  // record a damage of nothing.
  if (qty.micros() <= 0) refuse(400, "damageQtyRequired");
  const session::UserInfo u = materialSessionUser(c);
  if (u.ID < 1) refuse(401, "unauthorized");
  // An absent technician, or an id of 0 or less, means the caller. Booking a damage on someone
  // else's custody needs the wider permission.
  const int64_t technician = tech.value_or(0) > 0 ? *tech : u.ID;
  if (technician != u.ID && !auth::OperationAllowed(u, "maintenance.warehouse.techIssues.read"))
    refuse(403, "forbiddenOperation");
  handler::Work w(c, handler::Timeout::Document);
  w.ensure(ensureDamageSchemas);
  const int64_t branch = w.branch();
  if (branch < 1) refuse(400, "branchRequired");
  const std::string trimmedNotes = core::text::trimmed(notes);
  // The links to request, ticket and material request are optional: an id that is absent, below 1
  // or too large for the column is stored as NULL and does not refuse the damage.
  const auto ref = [](std::optional<int64_t> v) {
    return v.value_or(0) > 0 && handler::fitsIntegerColumn(*v) ? db::Value(*v) : db::Value();
  };
  struct Result {
    int64_t id = 0;
    MaintenanceDamageJournal journal;
  };
  const Result res = handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    // Created inside the lambda, so a rerun starts with an empty result and not with the id or
    // journal of the run before.
    Result out;
    // Custody goes down first, hence the minus sign. If this step is refused, no damage row and no
    // journal have been written yet.
    asWorkshopRefusal(
        [&] { applyMaintenanceTechnicianStockDeltaTx(w.ctx(), tx, branch, technician, *item, -qty, u.ID); });
    auto r =
        tx.query_row(w.ctx(),
                     "INSERT INTO \"maintenanceDamage\" (\"maintenanceDamageBranchId\", "
                     "\"maintenanceDamageTechnicianUserId\", \"maintenanceDamageMaintenanceRequestId\", "
                     "\"maintenanceDamageMaintenanceTicketId\", \"maintenanceDamageMaintenanceMaterialRequestId\", "
                     "\"maintenanceDamageItemId\", \"maintenanceDamageQty\", \"maintenanceDamageNotes\", "
                     "\"maintenanceDamageIsDeleted\", \"maintenanceDamageUserId\", \"maintenanceDamageDateTime\") "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, FALSE, ?, CURRENT_TIMESTAMP) RETURNING \"maintenanceDamageId\"",
                     {branch, technician, ref(request), ref(ticket), ref(mr), *item, qty, trimmedNotes,
                      handler::writerID(u.ID)});
    if (!r) handler::failNoRows();
    out.id = r->get_int64(0);
    // Has to follow the insert, because the new id becomes the journal's source. Dereferencing the
    // typed quantity is sound here: without one, the rounded value was 0 and the request was
    // refused earlier.
    out.journal = postMaintenanceDamageJournalTx(w.ctx(), w.db(), tx, out.id, branch, *item, u.ID, *qtyIn, trimmedNotes);
    // A skipped journal still leaves its cost on the row, with NULL as the entry. A damage without
    // cost needs no second write.
    if (out.journal.entryID > 0 || out.journal.cost.micros() > 0)
      tx.exec(w.ctx(),
              "UPDATE \"maintenanceDamage\" SET \"maintenanceDamageJournalEntryId\" = ?, \"maintenanceDamageCostAmount\" = "
              "?, \"maintenanceDamageUserId\" = ?, \"maintenanceDamageDateTime\" = CURRENT_TIMESTAMP WHERE "
              "\"maintenanceDamageId\" = ?",
              {out.journal.entryID > 0 ? db::Value(out.journal.entryID) : db::Value(), out.journal.cost,
               handler::writerID(u.ID), out.id});
    return out;
  });
  OJ reply{{"status", "ok"}, {"id", res.id}};
  // Whether the journal was posted or skipped is told to each caller, while its id and amount need
  // the cost permission. A damage without cost gets neither flag.
  if (res.journal.entryID > 0) reply["journalPosted"] = true;
  else if (res.journal.cost.micros() > 0) reply["journalSkipped"] = true;
  if (auth::OperationAllowed(u, "maintenance.cost.view")) {
    if (res.journal.entryID > 0) reply["journalEntryId"] = res.journal.entryID;
    if (res.journal.cost.micros() > 0) reply["costAmount"] = res.journal.cost.to_double();
  }
  c.json_text(200, reply.dump());
}

void ListMaintenanceDamages(http::Ctx& c) {
  http::ListQuery q = http::parseListQuery(c);
  handler::Work w(c);
  const auto& u = w.user();
  if (u.ID < 1) refuse(401, "unauthorized");
  const bool all = auth::OperationAllowed(u, "maintenance.warehouse.techIssues.read");
  if (!all && !auth::OperationAllowed(u, "maintenance.damage.read") &&
      !auth::OperationAllowed(u, "maintenance.damage.create"))
    refuse(403, "forbiddenOperation");
  w.ensure(ensureDamageSchemas);
  // Applied when the rows are turned into JSON: the query reads the entry id and cost in any case,
  // and the reply carries 0 for a user without the permission.
  const bool costs = auth::OperationAllowed(u, "maintenance.cost.view");
  std::string where = " WHERE d.\"maintenanceDamageIsDeleted\" IS DISTINCT FROM TRUE";
  std::vector<db::Value> params;
  addTechnicianScopeSQL(c, w.branch(), all, u.ID, " AND d.\"maintenanceDamageBranchId\" = ?",
                        " AND d.\"maintenanceDamageTechnicianUserId\" = ?", where, params);
  // The receipt number belongs to the request, so this search relies on the join to
  // maintenanceRequest below.
  if (!q.Search.empty()) where += custodySearchSQL({"r.\"maintenanceRequestReceiptNo\""}, q.Search, params);
  // The request is joined from the left because a damage may have none; an inner join would drop
  // such damages from the list and from the total.
  static const std::string from =
      " FROM \"maintenanceDamage\" d JOIN \"item\" i ON i.\"itemId\" = d.\"maintenanceDamageItemId\" LEFT JOIN \"user\" "
      "tech ON tech.\"userId\" = d.\"maintenanceDamageTechnicianUserId\" LEFT JOIN \"account\" empTech ON "
      "empTech.\"accountId\" = tech.\"userEmployeeAccountId\" AND empTech.\"accountType\" = 0 AND "
      "empTech.\"accountIsDeleted\" IS DISTINCT FROM TRUE LEFT JOIN \"maintenanceRequest\" r ON "
      "r.\"maintenanceRequestId\" = d.\"maintenanceDamageMaintenanceRequestId\"";
  const std::string key = core::text::ascii_lower(q.SortBy);
  std::string order = "d.\"maintenanceDamageId\"";
  // The key was lowercased above, so the names compared here must be written in lower case to
  // match. An unknown key leaves the damage id as the order.
  if (key == "qty") order = "d.\"maintenanceDamageQty\"";
  else if (key == "code") order = "i.\"itemCode\"";
  else if (key == "cost" || key == "costamount") order = "d.\"maintenanceDamageCostAmount\"";
  else if (key == "item" || key == "name") order = "i.\"itemTxt\"";
  else if (key == "receipt" || key == "receiptno" || key == "requestreceipt")
    order = "r.\"maintenanceRequestReceiptNo\"";
  else if (key == "recorded" || key == "recordedat") order = "d.\"maintenanceDamageDateTime\"";
  order = technicianListOrder(key, std::move(order), q);
  OJ items = OJ::array();
  int64_t total = 0;
  w.read([&](db::Tx& tx) {
    // Counts with the same FROM, WHERE and values as the page query, and in the same read
    // transaction. A changed filter therefore reaches both the total and the rows.
    const std::vector<db::Value> page = cappedListPage(w.ctx(), tx, from + where, params, q, total);
    db::Rows rs = tx.query(
        w.ctx(),
        "SELECT d.\"maintenanceDamageId\", COALESCE(d.\"maintenanceDamageTechnicianUserId\", 0), " +
            std::string(kMaintenanceMaterialTechnicianLabelSQL) +
            ", COALESCE(d.\"maintenanceDamageMaintenanceRequestId\", 0), COALESCE(r.\"maintenanceRequestReceiptNo\", ''), "
            "COALESCE(d.\"maintenanceDamageMaintenanceTicketId\", 0), d.\"maintenanceDamageItemId\", "
            "COALESCE(i.\"itemCode\", ''), COALESCE(i.\"itemTxt\", ''), COALESCE(d.\"maintenanceDamageQty\", 0), "
            "d.\"maintenanceDamageNotes\", d.\"maintenanceDamageDateTime\", COALESCE(d.\"maintenanceDamageJournalEntryId\", "
            "0), COALESCE(d.\"maintenanceDamageCostAmount\", 0)" +
            from + where + " ORDER BY " + order + " OFFSET ? ROWS FETCH NEXT ? ROWS ONLY",
        page);
    while (rs.next()) {
      // Columns are read by position, so the SELECT list and these indexes have to change
      // together. A missing time is sent as an empty text.
      items.push_back({{"id", rs.get_int64(0)},
                       {"technicianUserId", rs.get_int64(1)},
                       {"technicianTxt", auth::ReadableUsername(rs.get_string(2))},
                       {"maintenanceRequestId", rs.get_int64(3)},
                       {"requestReceiptNo", rs.get_string(4)},
                       {"maintenanceTicketId", rs.get_int64(5)},
                       {"itemId", rs.get_int64(6)},
                       {"itemCode", rs.get_string(7)},
                       {"itemTxt", rs.get_string(8)},
                       {"qty", rs.get_decimal(9).to_double()},
                       {"notes", rs.opt_string(10).value_or("")},
                       {"recordedAt", rs.is_null(11) ? std::string()
                                                     : core::formatDBTimeRFC3339(core::TimeFromLocal(rs.get_time(11)))},
                       {"journalEntryId", costs ? rs.get_int64(12) : 0},
                       {"costAmount", costs ? rs.get_decimal(13).to_double() : 0.0}});
    }
  });
  c.json_text(200, cappedListReply(std::move(items), total, q));
}

void ReverseMaintenanceDamage(http::Ctx& c) {
  const int64_t id = materialPathID(c, "id", "notFound");
  handler::Work w(c, handler::Timeout::Document);
  const auto& u = w.user();
  if (u.ID < 1) refuse(401, "unauthorized");
  const bool all = auth::OperationAllowed(u, "maintenance.warehouse.techIssues.read");
  if (!all && !auth::OperationAllowed(u, "maintenance.damage.create")) refuse(403, "forbiddenOperation");
  w.ensure(ensureDamageSchemas);
  if (!handler::fitsIntegerColumn(id)) refuse(404, "notFound");
  // An unlocked read for the access checks only. The row is read again under a lock in
  // reverseMaintenanceDamageTx, which catches a reversal that was committed in between.
  auto d =
      w.db()->query_row(w.ctx(),
                        "SELECT COALESCE(\"maintenanceDamageTechnicianUserId\", 0), "
                        "COALESCE(\"maintenanceDamageBranchId\", 0), COALESCE(\"maintenanceDamageIsDeleted\", FALSE) "
                        "FROM \"maintenanceDamage\" WHERE \"maintenanceDamageId\" = ?",
                        {id});
  if (!d || d->get_bool(2)) refuse(404, "notFound");
  // Branches are compared only when both are known; a 0 on either side skips this test.
  if (w.branch() > 0 && d->get_int64(1) > 0 && d->get_int64(1) != w.branch()) refuse(403, "forbiddenOperation");
  // With the create permission alone, a user can reverse only damages booked on their own custody.
  if (!all && d->get_int64(0) != u.ID) refuse(403, "forbiddenOperation");
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    try {
      reverseMaintenanceDamageTx(w.ctx(), tx, id, u.ID);
    } catch (const core::Error& e) {
      if (e.is("maintenanceDamageNotFound")) refuse(404, "notFound");
      if (e.is("maintenanceDamageNotReversible")) refuse(400, "damageNotReversible");
      // A conflict must pass through unchanged so that the transaction is rerun, and a brief error
      // with a status is already fit for the client. What remains is answered as a 400 with a
      // client message.
      if (db::is_update_conflict(e) || (e.status() && e.is_brief())) throw;
      throw core::Error::refusal(400, stock::maintenanceWriteClientMessage(&e));
    }
  });
  c.json(200, {{"status", "ok"}, {"id", id}});
}

}  // namespace qorvan::workshop
