/*
 * Prices the charge lines of a visit episode, reads them back as JSON, and keeps a reception
 * booking's room charge in step with the booking. Both booking functions make sure the schema
 * exists, fix the current time once, then work in a transaction callback that may run again after
 * a conflict, so nothing from an earlier run may leak into the next. A room charge is replaced,
 * not edited: Pending or Approved lines turn Cancelled and a new Approved line is inserted, while
 * Invoiced lines stay as they are.
 */
#include "clinic/visit_charges.hpp"

#include <string>

#include "clinic/clinic_schema.hpp"
#include "clinic/visit_episodes.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "handler/document_writes.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "sales/installment_parts/installment_amounts.hpp"
#include "reception/server/booking_read.hpp"
#include "reception/server/booking_row.hpp"

namespace qorvan::clinic {
namespace {

using core::Decimal;

const Decimal kTiny = Decimal::from_micros(0);  // 1e-9 at 6 places is 0
const Decimal kHundred = Decimal::from_int(100);

}  // namespace

// Works out the gross, then fills in whichever of percent and amount is missing. Quantity 2 at 50
// with 10 percent gives 90.00, 10.00 and 10; with an amount of 25 and no percent it gives 75.00,
// 25.00 and 25. When both are positive, the amount decides the money and the percent is returned
// as given.
ChargeLineMoney computeVisitChargeLineMoney(Decimal qty, Decimal unitPrice, Decimal pct, Decimal amt) {
  const Decimal gross = (qty > Decimal() ? qty : Decimal::from_int(1)) * unitPrice;
  if (pct > kTiny && !(amt > kTiny)) amt = pct * gross / kHundred;
  if (amt < Decimal()) amt = Decimal();
  if (amt > gross) amt = gross;
  // Must follow the cap so the percent matches the discount applied: 150 off a gross of 100 is
  // held at 100 and gives 100 percent. The gross test keeps the division away from zero.
  if (!(pct > kTiny) && gross > kTiny && amt > kTiny) pct = amt / gross * kHundred;
  // A negative price makes the cap above pull the amount down to the negative gross; this sets it
  // back to zero, and also drops a percent that yielded no discount.
  if (!(amt > kTiny)) {
    amt = Decimal();
    pct = Decimal();
  }
  return {reception::roundCents(gross - amt), reception::roundCents(amt), pct};
}

nlohmann::json listVisitChargeLines(const core::Context& ctx, const db::Querier& q, int64_t episodeID) {
  nlohmann::json items = nlohmann::json::array();
  if (episodeID < 1 || !handler::fitsIntegerColumn(episodeID)) return items;
  auto rows =
      q.query(ctx,
              "SELECT \"visitChargeLineId\", \"visitChargeLineEpisodeId\", "
              "COALESCE(\"visitChargeLineSourceKind\", ''), \"visitChargeLineSourceId\", "
              "COALESCE(\"visitChargeLineLineKind\", ''), \"visitChargeLineRefId\", "
              "COALESCE(\"visitChargeLineQty\", 0), COALESCE(\"visitChargeLineUnitPrice\", 0), "
              "COALESCE(\"visitChargeLineAmount\", 0), COALESCE(\"visitChargeLineDiscountPercent\", 0), "
              "COALESCE(\"visitChargeLineDiscountAmount\", 0), \"visitChargeLineTaxId\", "
              "\"visitChargeLineWarehouseId\", \"visitChargeLineItemUnitId\", "
              "COALESCE(\"visitChargeLineUnitTxt\", ''), COALESCE(\"visitChargeLineConversionRate\", 0), "
              "COALESCE(\"visitChargeLineStatus\", ''), COALESCE(\"visitChargeLineNotes\", ''), "
              "\"visitChargeLineSalesInvoiceId\" FROM \"visitChargeLine\" WHERE \"visitChargeLineEpisodeId\" = ? "
              "AND \"visitChargeLineIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"visitChargeLineId\"",
              {episodeID});
  // Reads the row the cursor is on, so call it only after next() has returned true. Its argument
  // is a position in the SELECT list, so a column inserted there shifts the numbers after it.
  auto optID = [&](int c) { return rows.is_null(c) ? nlohmann::json() : nlohmann::json(rows.get_int64(c)); };
  while (rows.next()) {
    // A null rate arrives as 0 through COALESCE, and a rate not above 0 is shown as 1.
    const Decimal rate = rows.get_decimal(15);
    items.push_back({{"id", rows.get_int64(0)},
                     {"episodeId", rows.get_int64(1)},
                     {"sourceKind", rows.get_string(2)},
                     {"sourceId", optID(3)},
                     {"lineKind", rows.get_string(4)},
                     {"refId", optID(5)},
                     {"qty", rows.get_decimal(6).to_double()},
                     {"unitPrice", rows.get_decimal(7).to_double()},
                     {"amount", rows.get_decimal(8).to_double()},
                     {"discountPercent", rows.get_decimal(9).to_double()},
                     {"discountAmount", rows.get_decimal(10).to_double()},
                     {"taxId", optID(11)},
                     {"warehouseId", optID(12)},
                     {"itemUnitId", optID(13)},
                     {"unitTxt", rows.get_string(14)},
                     {"conversionRate", rate > Decimal() ? rate.to_double() : 1.0},
                     {"status", rows.get_string(16)},
                     {"notes", rows.get_string(17)},
                     {"salesInvoiceId", optID(18)}});
  }
  return items;
}

int64_t ensureVisitEpisodeForBooking(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                     int64_t bookingID, int64_t userID, int64_t branchID) {
  if (bookingID < 1 || !handler::fitsIntegerColumn(bookingID)) return 0;
  ensureVisitEpisodeSchema(ctx, db);
  const core::CivilTime now = requestTime();
  int64_t episode = 0;
  handler::writeRerunOnConflict(ctx, db, [&](db::Tx& tx) {
    // The callback may run more than once; without this reset, a rerun that finds no booking would
    // return the id from the earlier attempt.
    episode = 0;
    auto b = tx.query_row(ctx,
                          "SELECT COALESCE(\"receptionBookingPatientAccountId\", 0) FROM \"receptionBooking\" "
                          "WHERE \"receptionBookingId\" = ? AND \"receptionBookingIsDeleted\" IS DISTINCT FROM TRUE",
                          {bookingID});
    // A deleted or absent booking, or one without a patient, leaves 0, which the route answers as
    // not found.
    if (!b || b->get_int64(0) < 1) return;
    episode = ensureOrCreateVisitEpisodeForBooking(ctx, tx, bookingID, b->get_int64(0), branchID, userID, now);
  });
  return episode;
}

void upsertReceptionVisitCharges(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t bookingID,
                                 int64_t userID, int64_t branchID) {
  const auto row = reception::getReceptionBookingByID(ctx, db, bookingID);
  if (!row || row->id < 1 || row->patientID < 1) return;
  const reception::ReceptionBookingRow& b = *row;
  ensureVisitEpisodeSchema(ctx, db);
  const core::CivilTime now = requestTime();
  handler::writeRerunOnConflict(ctx, db, [&](db::Tx& tx) {
    const int64_t episode = ensureOrCreateVisitEpisodeForBooking(ctx, tx, b.id, b.patientID, branchID, userID, now);
    if (episode < 1) return;
    // Cancelling comes before the checks below, so a stay that no longer qualifies loses its old
    // charge and gets no new one. Invoiced lines fall outside the status list and survive.
    tx.exec(ctx,
            "UPDATE \"visitChargeLine\" SET \"visitChargeLineStatus\" = 'Cancelled', \"visitChargeLineDateTime\" = "
            "CURRENT_TIMESTAMP WHERE \"visitChargeLineEpisodeId\" = ? AND \"visitChargeLineSourceKind\" = "
            "'ReceptionBooking' AND \"visitChargeLineSourceId\" = ? AND \"visitChargeLineIsDeleted\" IS DISTINCT "
            "FROM TRUE AND \"visitChargeLineStatus\" IN ('Pending', 'Approved')",
            {episode, b.id});
    const int64_t roomID = b.stayRoomID.value_or(0);
    // A new line needs an existing sales invoice on the booking, an enabled stay with a room and a
    // positive amount, an occupancy mode other than Open, and a filled check-out.
    if (b.salesInvoiceID < 1 || !b.stayEnabled || roomID < 1 || !(b.stayAmount > Decimal()) ||
        !core::text::equal_fold(b.stayOccupancyMode, "Open") || core::text::trim_space(b.stayCheckOut).empty())
      return;
    if (tx.query_row(ctx,
                     "SELECT 1 FROM \"visitChargeLine\" WHERE \"visitChargeLineEpisodeId\" = ? AND "
                     "\"visitChargeLineSourceKind\" = 'ReceptionBooking' AND \"visitChargeLineSourceId\" = ? AND "
                     "\"visitChargeLineLineKind\" = 'RoomCharge' AND \"visitChargeLineStatus\" = 'Invoiced' AND "
                     "\"visitChargeLineIsDeleted\" IS DISTINCT FROM TRUE",
                     {episode, b.id}))
      return;
    // The booking's own invoice may already bill this room; its line is matched by the room id
    // held as source id, and a second charge would bill the stay twice.
    if (tx.query_row(ctx,
                     "SELECT 1 FROM \"salesInvoiceLine\" WHERE \"salesInvoiceId\" = ? AND "
                     "\"salesInvoiceLineKind\" = 'RoomCharge' AND \"salesInvoiceLineSourceId\" = ? AND "
                     "\"salesInvoiceLineIsDeleted\" IS DISTINCT FROM TRUE",
                     {b.salesInvoiceID, roomID}))
      return;
    int64_t qty = core::text::equal_fold(b.stayBillingMode, "Hourly") ? b.stayHours : b.stayNights;
    if (qty < 1) qty = 1;
    const Decimal q = Decimal::from_int(qty);
    // Without a unit price, one is derived from the stay amount: 300 over 3 nights gives 100.00 a
    // night.
    const Decimal price = b.stayUnitPrice > Decimal() ? b.stayUnitPrice : reception::roundCents(b.stayAmount / q);
    const ChargeLineMoney m = computeVisitChargeLineMoney(q, price, Decimal(), b.stayDiscountAmount);
    // Only the discount fields come from the computed money; the amount is the booking's own. A
    // stay of 100 over 3 nights has a derived price of 33.33, and multiplying back would store
    // 99.99 instead of 100.00.
    tx.exec(ctx,
            "INSERT INTO \"visitChargeLine\" (\"visitChargeLineEpisodeId\", \"visitChargeLineSourceKind\", "
            "\"visitChargeLineSourceId\", \"visitChargeLineLineKind\", \"visitChargeLineRefId\", \"visitChargeLineQty\", "
            "\"visitChargeLineUnitPrice\", \"visitChargeLineAmount\", \"visitChargeLineDiscountPercent\", "
            "\"visitChargeLineDiscountAmount\", \"visitChargeLineTaxId\", \"visitChargeLineStatus\", "
            "\"visitChargeLineNotes\", \"visitChargeLineIsDeleted\", \"visitChargeLineUserId\", "
            "\"visitChargeLineDateTime\") VALUES (?, 'ReceptionBooking', ?, 'RoomCharge', ?, ?, ?, ?, ?, ?, ?, "
            "'Approved', ?, FALSE, ?, ?)",
            {episode, b.id, roomID, q, price, reception::roundCents(b.stayAmount), m.discountPercent, m.discountAmount,
             db::nullableId(b.stayTaxID), core::text::trimToVarchar222(b.stayRoomNumber), userID, now});
  });
}

}  // namespace qorvan::clinic
