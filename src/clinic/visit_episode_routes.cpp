// The visit episode routes: an episode with its lines, the lines alone, a
// hand-made line added (or replacing one), one deleted, and a booking's
// episode found or made.
#include <nlohmann/json.hpp>

#include <set>
#include <string>

#include "clinic/clinic_schema.hpp"
#include "clinic/episode_invoice.hpp"
#include "core/json_body.hpp"
#include "clinic/module.hpp"
#include "clinic/request_parts.hpp"
#include "clinic/visit_charges.hpp"
#include "clinic/visit_episodes.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/json_ids.hpp"
#include "core/text.hpp"
#include "handler/document_writes.hpp"
#include "handler/reference_checks.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "reception/server/booking_schema.hpp"
#include "clinic/codes.hpp"
#include "handler/codes.hpp"
#include "masters/codes.hpp"
#include "sales/till/codes.hpp"
#include "sales/codes.hpp"

namespace qorvan::clinic {
namespace {

using core::Decimal;

[[noreturn]] void notFound() { throw core::Error::refusal(codes::kNotFound); }

int64_t pathLineID(const http::Ctx& c) {
  const auto v = core::text::parse_int64(c.param("lineId"));
  if (!v || *v < 1) throw core::Error::refusal(codes::kInvalidId);
  return *v;
}

// Zero, negative and absent ids come back as nullopt, so callers test one condition for "not
// given" and the insert binds no id. A value that readInteger rejects refuses the whole body.
std::optional<int64_t> optID(const nlohmann::json& b, const char* key) {
  std::optional<int64_t> v;
  if (!handler::readInteger(b, key, v)) badBody();
  return v && *v > 0 ? v : std::nullopt;
}

// The lines and approved total of a reply; the caller's fallback when
// reading them fails.
bool addLines(const handler::Work& w, int64_t episodeID, nlohmann::json& reply) {
  // Runs after the write has finished, so a failed read must not make the saved change look
  // failed: it returns false and the caller still answers 200. If the context itself reports an
  // error, the exception goes on. Items are set before the total is read, so they can be in the
  // reply even when this returns false.
  try {
    reply["items"] = listVisitChargeLines(w.ctx(), w.db(), episodeID);
    reply["visitUninvoicedTotal"] = sumApprovedUninvoicedVisitCharges(w.ctx(), w.db(), episodeID).to_double();
    return true;
  } catch (const std::exception&) {
    if (!w.ctx().err().empty()) throw;
    return false;
  }
}

// A live line that may still be removed: hand-made and not invoiced.
void requireRemovable(const db::Row& r) {
  // Expects the columns in the order kLockedLine selects them: status, then source kind. The
  // invoiced test comes first, so an invoiced line is reported as such whatever its source.
  if (core::text::equal_fold(core::text::trim_space(r.get_string(0)), "Invoiced"))
    throw core::Error::refusal(codes::kAlreadyInvoiced);
  if (!core::text::equal_fold(core::text::trim_space(r.get_string(1)), "ManualSupply"))
    throw core::Error::refusal(codes::kCannotDeleteSystemCharge);
}

// Matching on both ids keeps a line of another episode from being changed through this one's path.
// The lock holds the row until the transaction ends, so its status can't turn Invoiced between
// requireRemovable and the update; run it inside the transaction that does that update.
constexpr std::string_view kLockedLine =
    "SELECT COALESCE(\"visitChargeLineStatus\", ''), COALESCE(\"visitChargeLineSourceKind\", '') FROM "
    "\"visitChargeLine\" WHERE \"visitChargeLineId\" = ? AND \"visitChargeLineEpisodeId\" = ? AND "
    "\"visitChargeLineIsDeleted\" IS DISTINCT FROM TRUE WITH LOCK";

}  // namespace

void GetVisitEpisode(http::Ctx& c) {
  const int64_t id = pathIDOf(c);
  handler::Work w(c);
  w.ensure(ensureVisitEpisodeSchema);
  auto r =
      handler::fitsIntegerColumn(id)
          ? w.db()->query_row(w.ctx(),
                              "SELECT e.\"visitEpisodeId\", e.\"visitEpisodePatientAccountId\", "
                              "COALESCE(p.\"accountCode\", ''), COALESCE(p.\"accountTxt\", ''), "
                              "e.\"visitEpisodeBranchId\", e.\"visitEpisodeOpenedAt\", e.\"visitEpisodeClosedAt\", "
                              "COALESCE(e.\"visitEpisodeStatus\", ''), COALESCE(e.\"visitEpisodeOrigin\", ''), "
                              "e.\"visitEpisodeReceptionBookingId\" FROM \"visitEpisode\" e LEFT JOIN \"account\" p "
                              "ON p.\"accountId\" = e.\"visitEpisodePatientAccountId\" WHERE e.\"visitEpisodeId\" = ? "
                              "AND e.\"visitEpisodeIsDeleted\" IS DISTINCT FROM TRUE",
                              {id})
          : std::nullopt;
  if (!r) notFound();
  // A null time becomes an empty string, so an episode still open has an empty closedAt rather
  // than a missing key.
  auto time = [&](int col) {
    const auto t = r->opt_time(col);
    return t ? core::formatDBTimeRFC3339(core::TimeFromLocal(*t)) : std::string();
  };
  nlohmann::json item = {{"id", r->get_int64(0)},
                         {"patientId", r->get_int64(1)},
                         {"patientCode", r->get_string(2)},
                         {"patientTxt", r->get_string(3)},
                         {"branchId", core::int64OrNull(r->opt_int64(4))},
                         {"openedAt", time(5)},
                         {"closedAt", time(6)},
                         {"status", r->get_string(7)},
                         {"origin", r->get_string(8)},
                         {"receptionBookingId", core::int64OrNull(r->opt_int64(9))}};
  // Stays JSON null when the lines can't be read, which lets a client tell a failed read from an
  // episode with no lines, shown as an empty array. The episode itself is still returned.
  nlohmann::json lines;
  try {
    lines = listVisitChargeLines(w.ctx(), w.db(), id);
  } catch (const std::exception&) {
    if (!w.ctx().err().empty()) throw;
  }
  c.json(200, {{"status", "ok"}, {"item", item}, {"chargeLines", lines}});
}

// Doesn't look up the episode: an unknown or deleted id with no live lines gives an empty list,
// not a refusal. Unlike GetVisitEpisode, it lets a failed read reach the caller.
void ListVisitEpisodeChargeLines(http::Ctx& c) {
  const int64_t id = pathIDOf(c);
  handler::Work w(c);
  w.ensure(ensureVisitEpisodeSchema);
  c.json(200, {{"status", "ok"}, {"items", listVisitChargeLines(w.ctx(), w.db(), id)}});
}

// Checks the body before it opens the work, then prices the line, and leaves the checks that need
// the database to the transaction. The reply is read back after the write, so its items and total
// reflect the stored rows.
void CreateVisitEpisodeChargeLine(http::Ctx& c) {
  const int64_t episodeID = pathIDOf(c);
  const nlohmann::json b = objectBody(c);
  const std::string sourceKind = core::text::trimToVarchar222(textKey(b, "sourceKind"));
  const std::string lineKind = core::text::trimmed(textKey(b, "lineKind"));
  const Decimal qtyIn = moneyKey(b, "qty"), unitPrice = moneyKey(b, "unitPrice");
  const Decimal pct = moneyKey(b, "discountPercent"), discount = moneyKey(b, "discountAmount");
  // Tells an absent or null amount from a sent 0, since 0 is a valid amount for a line without a
  // discount.
  const bool hasAmount = b.contains("amount") && !b["amount"].is_null();
  const Decimal amountIn = moneyKey(b, "amount"), rateIn = moneyKey(b, "conversionRate");
  const auto sourceID = optID(b, "sourceId"), refID = optID(b, "refId"), taxID = optID(b, "taxId"),
             warehouseID = optID(b, "warehouseId"), unitID = optID(b, "itemUnitId");
  const std::string unitTxt = core::text::trimToVarchar222(textKey(b, "unitTxt")),
                    notes = core::text::trimToVarchar222(textKey(b, "notes"));
  std::string status = core::text::trimmed(textKey(b, "status"));
  const int64_t replaceID = intKey(b, "replaceLineId");
  if (lineKind.empty()) throw core::Error::refusal(codes::kLineKindRequired);
  // The columns hold 222 characters: a longer kind or status is refused
  // here rather than by the store.
  if (core::text::trimToVarchar222(lineKind) != lineKind) throw core::Error::refusal(codes::kInvalidLineKind);
  if (core::text::trimToVarchar222(status) != status) throw core::Error::refusal(codes::kInvalidStatus);
  if (status.empty()) status = "Approved";
  const bool item = core::text::equal_fold(lineKind, "Item");
  if (item && !refID) throw core::Error::refusal(codes::kItemRequired);
  if (item && !warehouseID) throw core::Error::refusal(codes::kWarehouseRequired);

  handler::Work w(c);
  w.ensure(ensureVisitEpisodeSchema);
  w.ensureReferences({"item", "warehouse"});
  // The money function applies the same default, but the quantity is also stored, so it has to be
  // settled here for the row to agree with its amount.
  const Decimal qty = qtyIn > Decimal() ? qtyIn : Decimal::from_int(1);
  const ChargeLineMoney m = computeVisitChargeLineMoney(qty, unitPrice, pct, discount);
  // The sent amount wins only when no discount applies: for 2 at 50, a sent 80 is stored as 80,
  // but with 10 percent off the line stores 90.00. Both fields are tested because the discount is
  // rounded and the percent is not: 0.001 off a gross of 1 has a discount of 0.00 but a percent of
  // 0.1.
  const Decimal amount = hasAmount && amountIn >= Decimal() && m.discountAmount.is_zero() && m.discountPercent.is_zero()
                             ? amountIn
                             : m.amount;
  const Decimal rate = rateIn > Decimal() ? rateIn : Decimal::from_int(1);
  const core::CivilTime now = requestTime();
  const int64_t user = w.user().ID;
  const int64_t lineID = handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    // A manual supply that names an item must name a live one flagged for pharmacy details. An
    // absent or deleted item gets the same refusal as one not given.
    if (core::text::equal_fold(sourceKind, "ManualSupply") && refID) {
      auto it = handler::fitsIntegerColumn(*refID)
                    ? tx.query_row(w.ctx(),
                                   "SELECT COALESCE(\"itemShowPharmacyDetails\", FALSE) FROM \"item\" WHERE "
                                   "\"itemId\" = ? AND \"itemIsDeleted\" IS DISTINCT FROM TRUE",
                                   {*refID})
                    : std::nullopt;
      if (!it) throw core::Error::refusal(codes::kItemRequired);
      if (!it->get_bool(0)) throw core::Error::refusal(codes::kPharmacyItemRequired);
    }
    if (warehouseID) handler::validateWarehouseRef(w.ctx(), tx, warehouseID);
    if (!handler::fitsIntegerColumn(episodeID) || !visitEpisodeExists(w.ctx(), tx, episodeID)) notFound();
    // The old line is locked, checked and marked deleted in the same transaction as the insert
    // below, so the two take effect together and the episode isn't left with both lines or
    // neither. A replaceLineId of 0 or less means a plain addition.
    if (replaceID >= 1) {
      auto old = handler::fitsIntegerColumn(replaceID) ? tx.query_row(w.ctx(), kLockedLine, {replaceID, episodeID})
                                                       : std::nullopt;
      if (!old) notFound();
      requireRemovable(*old);
      tx.exec(w.ctx(),
              "UPDATE \"visitChargeLine\" SET \"visitChargeLineIsDeleted\" = TRUE, \"visitChargeLineUserId\" = ?, "
              "\"visitChargeLineDateTime\" = ? WHERE \"visitChargeLineId\" = ?",
              {user, now, replaceID});
    }
    return tx
        .query_row(
            w.ctx(),
            "INSERT INTO \"visitChargeLine\" (\"visitChargeLineEpisodeId\", \"visitChargeLineSourceKind\", "
            "\"visitChargeLineSourceId\", \"visitChargeLineLineKind\", \"visitChargeLineRefId\", "
            "\"visitChargeLineQty\", \"visitChargeLineUnitPrice\", \"visitChargeLineAmount\", "
            "\"visitChargeLineDiscountPercent\", \"visitChargeLineDiscountAmount\", \"visitChargeLineTaxId\", "
            "\"visitChargeLineWarehouseId\", \"visitChargeLineItemUnitId\", \"visitChargeLineUnitTxt\", "
            "\"visitChargeLineConversionRate\", \"visitChargeLineStatus\", \"visitChargeLineNotes\", "
            "\"visitChargeLineIsDeleted\", \"visitChargeLineUserId\", \"visitChargeLineDateTime\") "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, FALSE, ?, ?) RETURNING \"visitChargeLineId\"",
            {episodeID, sourceKind, sourceID, lineKind, refID, qty, unitPrice, amount, m.discountPercent,
             m.discountAmount, taxID, warehouseID, unitID, unitTxt, rate, status, notes, user, now})
        ->get_int64(0);
  });
  nlohmann::json reply = {{"status", "ok"}};
  if (!addLines(w, episodeID, reply)) {
    // The line is saved but couldn't be read back with the total, so the client gets at least its
    // id.
    reply["id"] = lineID;
  } else {
    // Stays null if the new line isn't in the list, as when another request removed it between the
    // write and this read.
    reply["item"] = nullptr;
    for (const auto& l : reply["items"])
      if (l.value("id", int64_t{0}) == lineID) reply["item"] = l;
  }
  c.json(200, reply);
}

void DeleteVisitEpisodeChargeLine(http::Ctx& c) {
  const int64_t episodeID = pathIDOf(c);
  const int64_t lineID = pathLineID(c);
  handler::Work w(c);
  w.ensure(ensureVisitEpisodeSchema);
  const int64_t user = w.user().ID;
  handler::writeRerunOnConflict(w, [&](db::Tx& tx) {
    // The range test comes first, so an id too large for the column is answered as not found
    // without reaching the query.
    auto r = handler::fitsIntegerColumn(lineID) && handler::fitsIntegerColumn(episodeID)
                 ? tx.query_row(w.ctx(), kLockedLine, {lineID, episodeID})
                 : std::nullopt;
    if (!r) notFound();
    requireRemovable(*r);
    tx.exec(w.ctx(),
            "UPDATE \"visitChargeLine\" SET \"visitChargeLineIsDeleted\" = TRUE, \"visitChargeLineUserId\" = ?, "
            "\"visitChargeLineDateTime\" = CURRENT_TIMESTAMP WHERE \"visitChargeLineId\" = ?",
            {user, lineID});
  });
  nlohmann::json reply = {{"status", "ok"}};
  // The result is ignored on purpose: the deletion stands, and a failed read only leaves the items
  // or the total out of the reply.
  addLines(w, episodeID, reply);
  c.json(200, reply);
}

void IssueVisitEpisodeInvoice(http::Ctx& c) {
  const int64_t id = pathIDOf(c);
  std::string filter = core::text::trimmed(c.req().query_param("sourceKind").value_or(""));
  if (filter.empty()) {
    // Used only when the query parameter is empty. A body that doesn't parse, isn't an object or
    // holds no string here leaves the filter empty instead of being refused; looking up a missing
    // key adds a null, which fails the string test.
    if (auto j = core::parseJsonBody(c.req().body); j && j->is_object() && (*j)["sourceKind"].is_string())
      filter = core::text::trimmed((*j)["sourceKind"].get<std::string>());
  }
  handler::Work w(c);
  w.ensure(ensureVisitEpisodeSchema);
  const reception::VisitInvoice inv = issueVisitEpisodeInvoice(w.ctx(), w.db(), id, filter, w.user().ID, w.branch());
  if (!inv.error.empty()) {
    // These codes are answered with 400, and one not listed here goes out as a 500. A new refusal
    // code returned by issueVisitEpisodeInvoice must be added here to be answered as a client
    // error.
    static const std::set<std::string, std::less<>> refusals = {"noApprovedCharges",     "notFound",
                                                                "branchRequired",        "currencyRequired",
                                                                "paymentMethodRequired", "customerRequired",
                                                                "warehouseRequired",     "invalidWarehouse",
                                                                "itemRequired",          "itemNotSellable",
                                                                "invalidItem",           "creditOnlyCannotInvoice"};
    throw core::Error::refusal(refusals.count(inv.error) ? 400 : 500, inv.error);
  }
  c.json(200, {{"status", "ok"}, {"salesInvoiceId", inv.salesInvoiceID}});
}

void EnsureVisitEpisodeFromBooking(http::Ctx& c) {
  const int64_t bookingID = pathIDOf(c);
  handler::Work w(c);
  // ensureVisitEpisodeForBooking prepares only the episode schema itself, yet it queries the
  // booking table, so that schema is prepared here first.
  w.ensure(reception::ensureReceptionBookingSchema);
  w.ensure(ensureVisitEpisodeSchema);
  const int64_t episode = ensureVisitEpisodeForBooking(w.ctx(), w.db(), bookingID, w.user().ID, w.branch());
  if (episode < 1) notFound();
  // Remains zero if the sum can't be read, so the client still gets the episode id; a zero here
  // doesn't prove that nothing is left to invoice.
  Decimal total;
  try {
    total = sumApprovedUninvoicedVisitCharges(w.ctx(), w.db(), episode);
  } catch (const std::exception&) {
    if (!w.ctx().err().empty()) throw;
  }
  c.json(200, {{"status", "ok"}, {"visitEpisodeId", episode}, {"visitUninvoicedTotal", total.to_double()}});
}

}  // namespace qorvan::clinic
