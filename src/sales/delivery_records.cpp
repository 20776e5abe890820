/*
 * Reads deliveries from the database into rows, turns rows into JSON, and checks a create or
 * update request before it is stored. A read builds its SQL with salesDeliveryHeaderSelect, hands
 * the row to scanSalesDeliveryHeader and then adds the status history; toJSON shapes the answer.
 * The select and the scan are tied by column aliases, so a change to one needs the same change in
 * the other. For a write, fromJSON only parses, and normalizeSalesDeliveryWrite then holds the
 * request against the stored invoice, zone and driver. Refusals leave as coded errors, except in
 * fromJSON, which answers nullopt.
 */
#include "sales/delivery_records.hpp"

#include <chrono>
#include <climits>
#include <cmath>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "handler/request_input.hpp"
#include "sales/delivery_rules.hpp"
#include "sales/invoice_delivery.hpp"
#include "sales/row_read.hpp"
#include "catalog/codes.hpp"
#include "masters/codes.hpp"
#include "sales/till/codes.hpp"
#include "sales/codes.hpp"

namespace qorvan::sales {
namespace {

namespace text = core::text;
using Json = nlohmann::ordered_json;
using core::Decimal;

// Does not return, so code after a failed check may dereference the optional it has just tested.
[[noreturn]] void fail(std::string_view code) { throw core::Error::coded(std::string(code)); }

// An unset id becomes JSON null, so its key stays in the answer.
Json optJSON(const std::optional<int64_t>& v) { return v ? Json(*v) : Json(); }

// Ids run from 1 to 2147483647. A caller tests this before binding the id, so 0 or 3000000000 is
// refused without a query.
bool storable(int64_t id) { return id > 0 && id <= INT32_MAX; }

}  // namespace

// The history array is built first because it is moved into the object at the end. The invoice
// number goes out under two keys, and codAmount repeats codExpectedAmount, so each pair has to
// keep one source. Amounts leave as doubles, while unset texts stay empty strings rather than
// null.
Json SalesDeliveryRow::toJSON() const {
  Json h = Json::array();
  for (const auto& x : history) {
    h.push_back(Json{{"id", x.id},
                     {"fromStatus", x.fromStatus},
                     {"toStatus", x.toStatus},
                     {"notes", x.notes},
                     {"userId", optJSON(x.userId)},
                     {"dateTime", x.dateTime}});
  }
  return Json{{"id", id},
              {"salesInvoiceId", salesInvoiceId},
              {"invoiceDocumentNo", invoiceDocumentNo},
              {"salesInvoiceDocumentNo", invoiceDocumentNo},
              {"customerId", optJSON(customerId)},
              {"customerTxt", customerTxt},
              {"deliveryZoneId", optJSON(deliveryZoneId)},
              {"deliveryZoneTxt", deliveryZoneTxt},
              {"driverId", optJSON(driverId)},
              {"driverTxt", driverTxt},
              {"driverPhone", driverPhone},
              {"address", address},
              {"phone1", phone1},
              {"phone2", phone2},
              {"fee", fee.to_double()},
              {"codAmount", codExpectedAmount.to_double()},
              {"codExpectedAmount", codExpectedAmount.to_double()},
              {"codCollectedAmount", codCollectedAmount.to_double()},
              {"codCollectionMethod", codCollectionMethod},
              {"codPaymentMethodId", optJSON(codPaymentMethodId)},
              {"codCollectedAt", codCollectedAt},
              {"codCollectedBy", optJSON(codCollectedBy)},
              {"codCollectionReference", codCollectionReference},
              {"codStatus", codStatus},
              {"codCollected", codCollected},
              {"status", status},
              {"notes", notes},
              {"scheduledAt", scheduledAt},
              {"deliveredAt", deliveredAt},
              {"branchId", optJSON(branchId)},
              {"branchTxt", branchTxt},
              {"history", std::move(h)}};
}

// The text ends after the joins with a space, so a caller appends its own WHERE directly. The
// deleted tests for zone and branch stand in the ON clauses: a delivery whose zone was deleted
// still comes back, with its zone id but no zone text. In a WHERE they would drop the whole
// delivery. With the left join, a delivery whose invoice row is absent also survives, its invoice
// columns NULL.
std::string salesDeliveryHeaderSelect(bool innerInvoice) {
  return std::string(
             "SELECT d.\"salesDeliveryId\" AS \"id\", COALESCE(d.\"salesDeliverySalesInvoiceId\", 0) AS \"inv\", "
             "si.\"salesInvoiceDocumentNo\" AS \"docNo\", si.\"salesInvoiceCustomerId\" AS \"cust\", "
             "si.\"salesInvoiceCustomerTxt\" AS \"custTxt\", d.\"salesDeliveryDeliveryZoneId\" AS \"zone\", "
             "z.\"deliveryZoneTxt\" AS \"zoneTxt\", d.\"salesDeliveryDriverId\" AS \"driver\", "
             "d.\"salesDeliveryDriverTxt\" AS \"driverTxt\", d.\"salesDeliveryDriverPhone\" AS \"driverPhone\", "
             "d.\"salesDeliveryAddress\" AS \"address\", d.\"salesDeliveryPhone1\" AS \"phone1\", "
             "d.\"salesDeliveryPhone2\" AS \"phone2\", COALESCE(d.\"salesDeliveryFee\", 0) AS \"fee\", "
             "COALESCE(d.\"salesDeliveryStatus\", 'Pending') AS \"status\", d.\"salesDeliveryNotes\" AS \"notes\", "
             "d.\"salesDeliveryScheduledAt\" AS \"scheduledAt\", d.\"salesDeliveryDeliveredAt\" AS \"deliveredAt\", "
             "si.\"salesInvoiceBranchId\" AS \"branch\", b.\"branchTxt\" AS \"branchTxt\", "
             "COALESCE(d.\"salesDeliveryCodExpectedAmount\", 0) AS \"codExpected\", "
             "COALESCE(d.\"salesDeliveryCodCollectedAmount\", 0) AS \"codCollectedAmount\", "
             "d.\"salesDeliveryCodCollectionMethod\" AS \"codMethod\", "
             "d.\"salesDeliveryCodPaymentMethodId\" AS \"codPayMethod\", "
             "d.\"salesDeliveryCodCollectedAt\" AS \"codAt\", d.\"salesDeliveryCodCollectedBy\" AS \"codBy\", "
             "d.\"salesDeliveryCodCollectionReference\" AS \"codRef\", d.\"salesDeliveryCodStatus\" AS \"codStatus\" "
             "FROM \"salesDelivery\" d ") +
         (innerInvoice ? "JOIN" : "LEFT JOIN") +
         " \"salesInvoice\" si ON si.\"salesInvoiceId\" = d.\"salesDeliverySalesInvoiceId\" "
         "LEFT JOIN \"deliveryZone\" z ON z.\"deliveryZoneId\" = d.\"salesDeliveryDeliveryZoneId\" "
         "AND z.\"deliveryZoneIsDeleted\" IS DISTINCT FROM TRUE "
         "LEFT JOIN \"branch\" b ON b.\"branchId\" = si.\"salesInvoiceBranchId\" "
         "AND b.\"branchIsDeleted\" IS DISTINCT FROM TRUE ";
}

// Reads by alias, so it works for any row of salesDeliveryHeaderSelect, whatever WHERE was added.
// It leaves the history empty; loadSalesDelivery fills that. The fee has to be read before the COD
// amounts, which may fall back on it.
SalesDeliveryRow scanSalesDeliveryHeader(const db::Row& r) {
  SalesDeliveryRow d;
  d.id = r.get_int64("id");
  d.salesInvoiceId = r.get_int64("inv");
  d.invoiceDocumentNo = rowread::text(r, "docNo");
  d.customerId = rowread::positiveID(r, "cust");
  d.customerTxt = rowread::text(r, "custTxt");
  d.deliveryZoneId = rowread::positiveID(r, "zone");
  d.deliveryZoneTxt = rowread::text(r, "zoneTxt");
  d.driverId = rowread::positiveID(r, "driver");
  d.driverTxt = rowread::text(r, "driverTxt");
  d.driverPhone = rowread::text(r, "driverPhone");
  d.address = rowread::text(r, "address");
  d.phone1 = rowread::text(r, "phone1");
  d.phone2 = rowread::text(r, "phone2");
  d.fee = rowread::decimal(r, "fee");
  d.status = rowread::text(r, "status");
  d.notes = rowread::text(r, "notes");
  d.scheduledAt = rowread::timeText(r, "scheduledAt");
  d.deliveredAt = rowread::timeText(r, "deliveredAt");
  d.branchId = rowread::positiveID(r, "branch");
  d.branchTxt = rowread::text(r, "branchTxt");
  d.codExpectedAmount = rowread::decimal(r, "codExpected");
  // An expected amount that is not above zero means the fee is what is to be collected: stored 0
  // with a fee of 25 reads as 25, stored 140 stays 140.
  if (!(d.codExpectedAmount > Decimal())) d.codExpectedAmount = d.fee;
  d.codCollectedAmount = rowread::decimal(r, "codCollectedAmount");
  d.codCollectionMethod = rowread::text(r, "codMethod");
  d.codPaymentMethodId = rowread::positiveID(r, "codPayMethod");
  d.codCollectedAt = rowread::timeText(r, "codAt");
  d.codCollectedBy = rowread::positiveID(r, "codBy");
  d.codCollectionReference = rowread::text(r, "codRef");
  // "Collected" and "Over" count as collected whatever the amount. Any other word needs an amount
  // above zero and must be neither blank nor "Pending": "Short" with 10 collected is true,
  // "Pending" with 10 is false, "Short" with 0 is false.
  const std::string stored = rowread::text(r, "codStatus");
  // Judged on the stored word, before a blank one reads "Pending".
  d.codCollected = stored == "Collected" || stored == "Over" ||
                   (d.codCollectedAmount > Decimal() && !stored.empty() && stored != "Pending");
  // A blank status reads "Pending" only when something is expected. With expected amount and fee
  // both 0 it stays blank, as there is nothing to collect. This uses the expected amount after the
  // fallback to the fee.
  d.codStatus = stored.empty() && d.codExpectedAmount > Decimal() ? "Pending" : stored;
  return d;
}

// Runs in the caller's transaction, so it can also read back rows that transaction has written.
// The header is left-joined, so a missing invoice does not hide the delivery.
SalesDeliveryRow loadSalesDelivery(const core::Context& ctx, db::Tx& tx, int64_t id) {
  if (!storable(id)) fail(codes::kNotFound);
  auto r = tx.query_row(ctx,
                        salesDeliveryHeaderSelect(false) +
                            "WHERE d.\"salesDeliveryId\" = ? AND d.\"salesDeliveryIsDeleted\" IS DISTINCT FROM TRUE",
                        {id});
  if (!r) fail(codes::kNotFound);
  SalesDeliveryRow d = scanSalesDeliveryHeader(*r);
  // Ordered by id, so the entries come in the order their ids were given, not by their stored
  // time.
  db::Rows h =
      tx.query(ctx,
               "SELECT \"salesDeliveryStatusHistoryId\" AS \"id\", "
               "\"salesDeliveryStatusHistoryFromStatus\" AS \"f\", \"salesDeliveryStatusHistoryToStatus\" AS \"t\", "
               "\"salesDeliveryStatusHistoryNotes\" AS \"n\", \"salesDeliveryStatusHistoryUserId\" AS \"u\", "
               "\"salesDeliveryStatusHistoryDateTime\" AS \"at\" FROM \"salesDeliveryStatusHistory\" "
               "WHERE \"salesDeliveryId\" = ? AND \"salesDeliveryStatusHistoryIsDeleted\" IS DISTINCT FROM TRUE "
               "ORDER BY \"salesDeliveryStatusHistoryId\"",
               {id});
  while (h.next()) {
    SalesDeliveryHistoryRow x;
    x.id = h.get_int64("id");
    x.fromStatus = rowread::text(h, "f");
    x.toStatus = rowread::text(h, "t");
    x.notes = rowread::text(h, "n");
    x.userId = rowread::positiveID(h, "u");
    x.dateTime = rowread::timeText(h, "at");
    // An entry without a stored time is given the current time, so its dateTime is filled but
    // differs from one load to the next.
    if (x.dateTime.empty()) {
      const auto now = std::chrono::system_clock::to_time_t(core::systemClock().wallNow());
      x.dateTime = core::formatDBTimeRFC3339(core::Time::from_unix(now));
    }
    d.history.push_back(std::move(x));
  }
  return d;
}

// Header and history are two queries; one read-only transaction around both keeps them together.
SalesDeliveryRow loadSalesDelivery(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id) {
  db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
  SalesDeliveryRow d = loadSalesDelivery(ctx, tx, id);
  tx.commit();
  return d;
}

// The branch comes from the joined invoice, so it is compared after the load. A delivery of
// another branch gets the same code as an unknown id, and a caller cannot tell the two apart.
SalesDeliveryRow loadSalesDeliveryInBranch(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                           int64_t id, int64_t branchID) {
  SalesDeliveryRow d = loadSalesDelivery(ctx, db, id);
  if (!d.branchId || *d.branchId != branchID) fail(codes::kNotFound);
  return d;
}

void assertSalesInvoiceInBranch(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t invoiceID,
                                int64_t branchID) {
  if (invoiceID <= 0) fail(codes::kSalesInvoiceRequired);
  // Too large an id is "notFound", not "required": 0 says no invoice was given, 3000000000 says
  // one was given that cannot exist.
  if (invoiceID > INT32_MAX) fail(codes::kNotFound);
  auto r = db->query_row(ctx,
                         "SELECT 1 FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ? AND \"salesInvoiceBranchId\" = ? "
                         "AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE",
                         {invoiceID, branchID});
  if (!r) fail(codes::kNotFound);
}

// Answers nullopt for a body that is not an object, a fee that is not a number, or any exception
// from the field readers. An absent invoice id becomes 0, which normalizeSalesDeliveryWrite
// refuses with its own code, so the two steps report different errors.
std::optional<SalesDeliveryWriteRequest> SalesDeliveryWriteRequest::fromJSON(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  try {
    SalesDeliveryWriteRequest r;
    r.salesInvoiceId = handler::bodyIntCut(j, "salesInvoiceId").value_or(0);
    r.deliveryZoneId = handler::bodyIntCut(j, "deliveryZoneId");
    r.driverId = handler::bodyIntCut(j, "driverId");
    r.address = handler::bodyText(j, "address");
    r.phone1 = handler::bodyText(j, "phone1");
    r.phone2 = handler::bodyText(j, "phone2");
    // An absent or null fee stays unset, which later lets the zone's fee apply. A fee of 0 is a
    // given fee and keeps the zone's from being used. A quoted "12" is refused.
    if (auto it = j.find("fee"); it != j.end() && !it->is_null()) {
      if (!it->is_number()) return std::nullopt;
      r.fee = handler::decimalValue(*it);
    }
    r.status = handler::bodyText(j, "status");
    r.notes = handler::bodyText(j, "notes");
    r.scheduledAt = handler::bodyText(j, "scheduledAt");
    return r;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The checks run in a fixed order (invoice, status, fee, zone, driver, scheduled time), so a
// request with several faults reports the first of them. The lookups share one read-only
// transaction. Nothing is locked, so the rows may change before the caller writes.
SalesDeliveryWrite normalizeSalesDeliveryWrite(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                               const SalesDeliveryWriteRequest& req) {
  if (req.salesInvoiceId < 1) fail(codes::kSalesInvoiceRequired);
  SalesDeliveryWrite w;
  w.salesInvoiceId = req.salesInvoiceId;
  db::Tx tx = db->begin(ctx, db::TxOptions::read_only());
  auto inv =
      storable(req.salesInvoiceId)
          ? tx.query_row(ctx,
                         "SELECT \"salesInvoiceCustomerPhone1\" AS \"p1\", \"salesInvoiceCustomerPhone2\" AS \"p2\", "
                         "\"salesInvoiceCustomerAddress\" AS \"a\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ? "
                         "AND \"salesInvoiceIsDeleted\" IS DISTINCT FROM TRUE",
                         {req.salesInvoiceId})
          : std::nullopt;
  if (!inv) fail(codes::kInvalidSalesInvoice);
  // A text that is blank after trimming takes the invoice's value: "  " as phone1 gives the
  // invoice's first phone. An update with an empty address therefore gets the invoice's address,
  // not an empty one.
  auto orInvoice = [](std::string_view given, std::string fallback) {
    std::string t(text::trim_space(given));
    return t.empty() ? fallback : t;
  };
  w.address = orInvoice(req.address, rowread::text(*inv, "a"));
  w.phone1 = orInvoice(req.phone1, rowread::text(*inv, "p1"));
  w.phone2 = orInvoice(req.phone2, rowread::text(*inv, "p2"));
  w.notes = std::string(text::trim_space(req.notes));
  w.status = std::string(text::trim_space(req.status));
  if (w.status.empty()) w.status = "Pending";
  if (!isValidSalesDeliveryStatus(w.status)) fail(codes::kInvalidStatus);
  if (req.fee) {
    if (*req.fee < Decimal()) fail(codes::kNegativeNotAllowed);
    w.fee = *req.fee;
  }
  // A zone id of 0 or below counts as no zone, while a positive id that is unknown or deleted is
  // an error.
  if (req.deliveryZoneId && *req.deliveryZoneId > 0) {
    auto z = storable(*req.deliveryZoneId)
                 ? tx.query_row(ctx,
                                "SELECT COALESCE(\"deliveryZoneFee\", 0) AS \"fee\" FROM \"deliveryZone\" "
                                "WHERE \"deliveryZoneId\" = ? AND \"deliveryZoneIsDeleted\" IS DISTINCT FROM TRUE",
                                {*req.deliveryZoneId})
                 : std::nullopt;
    if (!z) fail(codes::kInvalidDeliveryZone);
    w.deliveryZoneId = req.deliveryZoneId;
    // The zone's fee fills in only for a fee not given, and has to be set before the minimum is
    // checked, since that check takes the final fee.
    if (!req.fee) w.fee = z->get_decimal("fee");
    assertDeliveryFeeMeetsZoneMinTx(ctx, tx, *w.deliveryZoneId, w.fee);
  }
  // As with the zone, 0 or below means no driver. The name and phone are copied from the account,
  // so the request cannot supply its own.
  if (req.driverId && *req.driverId > 0) {
    auto p =
        storable(*req.driverId)
            ? tx.query_row(ctx,
                           "SELECT \"accountType\" AS \"t\", \"accountTxt\" AS \"n\", \"accountPhone1\" AS \"p\" "
                           "FROM \"account\" WHERE \"accountId\" = ? AND \"accountIsDeleted\" IS DISTINCT FROM TRUE",
                           {*req.driverId})
            : std::nullopt;
    // Only an account of type 7 is taken as a driver; a missing account and one without a type are
    // refused with the same code.
    if (!p || p->opt_int64("t").value_or(0) != 7) fail(codes::kInvalidDriver);
    w.driverId = req.driverId;
    w.driverTxt = rowread::text(*p, "n");
    w.driverPhone = rowread::text(*p, "p");
  }
  tx.commit();
  // Parsing needs no database, so it follows the commit. The parser's own error code is replaced
  // by the one for this field.
  try {
    w.scheduledAt = core::parseOptionalTimestamp(req.scheduledAt);
  } catch (const core::Error&) {
    fail(codes::kInvalidScheduledAt);
  }
  return w;
}

}  // namespace qorvan::sales
