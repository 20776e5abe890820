// The pharmacy's order routes: the orders with their patients, one order
// with its lines, an order entered by hand, a line added and a line edited.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "clinic/clinical_order_schema.hpp"
#include "clinic/clinical_order_routes.hpp"
#include "clinic/clinical_orders.hpp"
#include "clinic/module.hpp"
#include "clinic/request_parts.hpp"
#include "clinic/visit_episodes.hpp"
#include "core/dbtime.hpp"
#include "core/decimal.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/rows.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "catalog/item_schema.hpp"
#include "ledger/party_record.hpp"
#include "clinic/codes.hpp"
#include "masters/codes.hpp"
#include "sales/codes.hpp"

namespace qorvan::clinic {
namespace {

using core::Decimal;

const Decimal kTolerance = Decimal::from_micros(1);

[[noreturn]] void notFound() { throw core::Error::refusal(codes::kNotFound); }

// Each route calls this right after building its Work and before its first statement. The routes
// that write lines ensure the item schema as well, because they look up item names or prices.
void ensureTables(const handler::Work& w) {
  w.ensure(ledger::ensureAccountSchema);
  w.ensure(ensurePharmacyLabOrderSchema);
}

// A line body: the item is required; a quantity not above 0 is 1.
struct LineWrite {
  // Below 1 means no item was named: CreatePharmacyOrder skips such a line, while the two
  // single-line routes refuse the request.
  int64_t itemID = 0;
  std::string itemTxt, doseTxt, doseBody;
  Decimal qty;
  int64_t freqHours = 0;
};

// Needs no database, so the handlers run it before they build their Work and a malformed line
// costs no connection or schema check. It lets a missing item through as 0, because the callers
// treat that case differently.
LineWrite lineWrite(const nlohmann::json& b) {
  LineWrite l{.itemID = intKey(b, "itemId"),
              .itemTxt = core::text::trimmed(textKey(b, "itemTxt")),
              .doseTxt = core::text::trimmed(textKey(b, "doseTxt")),
              .doseBody = core::text::trimmed(textKey(b, "doseBody")),
              .qty = moneyKey(b, "qty"),
              .freqHours = intKey(b, "freqHours")};
  // An absent quantity arrives as 0 from moneyKey, so a body with only an itemId asks for 1; a
  // quantity of -3 also becomes 1, while 0.5 stays as sent.
  if (l.qty.micros() <= 0) l.qty = Decimal::from_int(1);
  // Values no column holds are refused rather than stored as something else.
  if (l.freqHours < INT32_MIN || l.freqHours > INT32_MAX || !handler::fitsIntegerColumn(std::max<int64_t>(l.itemID, 0)))
    badBody();
  // A dose sent only as a body gets its short text from that body; a doseTxt that was sent is kept
  // even when a body comes with it.
  if (l.doseTxt.empty() && !l.doseBody.empty()) l.doseTxt = firstDoseLine(l.doseBody);
  return l;
}

// A live order's status; 404 without one, 400 "orderClosed" once dispensed
// or closed.
void requireOpenOrder(const handler::Work& w, int64_t orderID) {
  // An id outside the integer column's range can match no row, so it goes straight to the 404
  // without being bound to the statement.
  auto r = handler::fitsIntegerColumn(orderID)
               ? w.db()->query_row(w.ctx(),
                                   "SELECT COALESCE(\"pharmacyOrderStatus\", '') FROM \"pharmacyOrder\" WHERE "
                                   "\"pharmacyOrderId\" = ? AND \"pharmacyOrderIsDeleted\" IS DISTINCT FROM TRUE",
                                   {orderID})
               : std::nullopt;
  if (!r) notFound();
  // A NULL status reads as empty and so counts as open. The comparison below is exact in case,
  // with only the surrounding blanks removed.
  const std::string status = core::text::trimmed(r->get_string(0));
  if (status == "Dispensed" || status == "Closed") throw core::Error::refusal(codes::kOrderClosed);
}

// Builds the reply from the values just written instead of reading the row back. The item and dose
// texts therefore get the same cut as in the INSERT and UPDATE parameters, and doseBody goes out
// uncut, as it is stored. A new text column needs the same treatment in both places.
nlohmann::json lineObject(int64_t id, const LineWrite& l, Decimal unitPrice, Decimal dispensed,
                          std::string_view status) {
  return {{"id", id},
          {"itemId", l.itemID},
          {"itemTxt", core::text::trimToVarchar222(l.itemTxt)},
          {"qty", l.qty.to_double()},
          {"dispensedQty", dispensed.to_double()},
          {"unitPrice", unitPrice.to_double()},
          {"status", status},
          {"doseTxt", core::text::trimToVarchar222(l.doseTxt)},
          {"doseBody", l.doseBody}};
}

}  // namespace

void ListPharmacyOrders(http::Ctx& c) {
  const std::string status = core::text::trimmed(c.req().query_param("status").value_or(""));
  handler::Work w(c);
  ensureTables(w);
  c.json(200, {{"status", "ok"}, {"items", listOrders(w, kPharmacyOrders, {{"Status", status}})}});
}

void GetPharmacyOrder(http::Ctx& c) {
  const int64_t id = pathIDOf(c);
  handler::Work w(c);
  ensureTables(w);
  const auto order = readOrder(w, kPharmacyOrders, id);
  // The lines are loaded only after this check, so an unknown order answers 404 and not an empty
  // list of lines.
  if (!order) notFound();
  c.json(200, {{"status", "ok"}, {"item", *order}, {"lines", loadPharmacyOrderLines(w.ctx(), w.db(), id)}});
}

void CreatePharmacyOrder(http::Ctx& c) {
  const nlohmann::json b = objectBody(c);
  const int64_t patient = intKey(b, "patientAccountId");
  const std::string notes = core::text::trimToVarchar222(textKey(b, "notes"));
  std::vector<LineWrite> lines;
  // One malformed line refuses the whole order. This runs before the patient check, so a body with
  // a bad line and no patient is answered as an invalid body.
  for (const auto& l : bodyObjects(b, "lines")) lines.push_back(lineWrite(l));
  if (patient < 1) throw core::Error::refusal(codes::kPatientRequired);

  handler::Work w(c, handler::Timeout::Document);
  ensureTables(w);
  w.ensure(catalog::ensureItemSchema);
  // createHandOrder supplies the transaction, the user and the time. The order and its lines all
  // go through that one tx and carry the same user and time, and the callback hands back the new
  // order's id.
  createHandOrder(
      c, w, kPharmacyOrders, patient, "Submitted", notes, {}, [&](db::Tx& tx, int64_t user, const core::CivilTime& now) {
        const int64_t order =
            tx.query_row(
                  w.ctx(),
                  "INSERT INTO \"pharmacyOrder\" (\"pharmacyOrderPatientAccountId\", \"pharmacyOrderStatus\", "
                  "\"pharmacyOrderNotes\", \"pharmacyOrderIsDeleted\", \"pharmacyOrderUserId\", "
                  "\"pharmacyOrderDateTime\") VALUES (?, 'Submitted', ?, FALSE, ?, ?) RETURNING \"pharmacyOrderId\"",
                  {patient, notes, user, now})
                ->get_int64(0);
        for (const LineWrite& l : lines) {
          // Skipped, not refused: lines with the items 7, 0 and 9 store two rows.
          if (l.itemID < 1) continue;
          std::string name = l.itemTxt;
          // The item's own name is only a fallback for a line sent without one, and it is read
          // through the same tx as the inserts.
          if (name.empty()) name = liveTxtTx(w.ctx(), tx, "item", l.itemID);
          // A line entered with its order starts at price 0 and 'Submitted', whereas
          // AddPharmacyOrderLine stores a looked-up price and 'Open'. An edit through
          // UpdatePharmacyOrderLine later gives the line a price and one of that route's statuses.
          tx.exec(w.ctx(),
                  "INSERT INTO \"pharmacyOrderLine\" (\"pharmacyOrderLineOrderId\", \"pharmacyOrderLineItemId\", "
                  "\"pharmacyOrderLineItemTxt\", \"pharmacyOrderLineQty\", \"pharmacyOrderLineDispensedQty\", "
                  "\"pharmacyOrderLineUnitPrice\", \"pharmacyOrderLineStatus\", \"pharmacyOrderLineDoseTxt\", "
                  "\"pharmacyOrderLineDoseBody\", \"pharmacyOrderLineIsDeleted\", \"pharmacyOrderLineUserId\", "
                  "\"pharmacyOrderLineDateTime\") VALUES (?, ?, ?, ?, 0, 0, 'Submitted', ?, ?, FALSE, ?, ?)",
                  {order, l.itemID, core::text::trimToVarchar222(name), l.qty, core::text::trimToVarchar222(l.doseTxt),
                   l.doseBody, user, now});
        }
        return order;
      });
}

void AddPharmacyOrderLine(http::Ctx& c) {
  const int64_t orderID = pathIDOf(c);
  const LineWrite l = lineWrite(objectBody(c));
  if (l.itemID < 1) throw core::Error::refusal(codes::kItemRequired);

  handler::Work w(c);
  ensureTables(w);
  w.ensure(catalog::ensureItemSchema);
  // Comes before the look-ups and the insert, so a missing or closed order is answered first and
  // nothing is written for it.
  requireOpenOrder(w, orderID);
  LineWrite line = l;
  if (line.itemTxt.empty()) line.itemTxt = lookupItemTxtByID(w.ctx(), w.db(), line.itemID);
  // The name and the price are resolved before the write begins, which leaves the write
  // transaction a single INSERT.
  const Decimal price = lookupItemSalePrice1(w.ctx(), w.db(), line.itemID);
  const int64_t user = w.user().ID;
  const core::CivilTime now = requestTime();
  const int64_t id = w.write([&](db::Tx& tx) {
    return tx
        .query_row(w.ctx(),
                   "INSERT INTO \"pharmacyOrderLine\" (\"pharmacyOrderLineOrderId\", \"pharmacyOrderLineItemId\", "
                   "\"pharmacyOrderLineItemTxt\", \"pharmacyOrderLineQty\", \"pharmacyOrderLineDispensedQty\", "
                   "\"pharmacyOrderLineUnitPrice\", \"pharmacyOrderLineStatus\", \"pharmacyOrderLineDoseTxt\", "
                   "\"pharmacyOrderLineDoseBody\", \"pharmacyOrderLineFreqHours\", \"pharmacyOrderLineIsDeleted\", "
                   "\"pharmacyOrderLineUserId\", \"pharmacyOrderLineDateTime\") "
                   "VALUES (?, ?, ?, ?, 0, ?, 'Open', ?, ?, ?, FALSE, ?, ?) RETURNING \"pharmacyOrderLineId\"",
                   {orderID, line.itemID, core::text::trimToVarchar222(line.itemTxt), line.qty, price,
                    core::text::trimToVarchar222(line.doseTxt), line.doseBody, line.freqHours, user, now})
        ->get_int64(0);
  });
  // The zero Decimal stands for the dispensed quantity and mirrors the literal 0 in the INSERT.
  c.json(200, {{"status", "ok"}, {"item", lineObject(id, line, price, Decimal(), "Open")}});
}

// Reads the line's dispensed quantity, checks the new values against it, then makes the UPDATE
// conditional on that quantity still being the same. No lock is held between the read and the
// write; the condition on the dispensed quantity takes its place.
void UpdatePharmacyOrderLine(http::Ctx& c) {
  const int64_t orderID = pathIDOf(c);
  const int64_t lineID = pathLineIDOf(c);
  LineWrite line = lineWrite(objectBody(c));
  if (line.itemID < 1) throw core::Error::refusal(codes::kItemRequired);

  handler::Work w(c, handler::Timeout::Document);
  ensureTables(w);
  w.ensure(catalog::ensureItemSchema);
  requireOpenOrder(w, orderID);
  auto r = handler::fitsIntegerColumn(lineID)
               ? w.db()->query_row(w.ctx(),
                                   "SELECT COALESCE(\"pharmacyOrderLineDispensedQty\", 0), "
                                   "COALESCE(\"pharmacyOrderLineQty\", 0), \"pharmacyOrderLineStatus\" "
                                   "FROM \"pharmacyOrderLine\" WHERE \"pharmacyOrderLineId\" = ? AND "
                                   "\"pharmacyOrderLineOrderId\" = ? AND \"pharmacyOrderLineIsDeleted\" IS DISTINCT "
                                   "FROM TRUE",
                                   {lineID, orderID})
               : std::nullopt;
  if (!r) notFound();
  const Decimal dispensed = r->get_decimal(0), ordered = r->get_decimal(1);
  // The test for an ordered quantity above 0 is needed because a line stored with quantity 0 or
  // NULL and nothing dispensed would otherwise pass as full: 0 <= 0 + 0.000001.
  if (r->opt_string(2).value_or("") == "Dispensed" || (ordered.micros() > 0 && ordered <= dispensed + kTolerance))
    throw core::Error::refusal(codes::kLineFullyDispensed);
  // With 4 already dispensed, a new quantity of 3 is refused and 6 is accepted.
  if (dispensed > line.qty + kTolerance) throw core::Error::refusal(codes::kQtyBelowDispensed);
  if (line.itemTxt.empty()) line.itemTxt = lookupItemTxtByID(w.ctx(), w.db(), line.itemID);
  // Looked up again on every edit, so a line takes the item's current price even when only its
  // dose changes.
  const Decimal price = lookupItemSalePrice1(w.ctx(), w.db(), line.itemID);
  // Derived afresh, not kept: a 'Submitted' line with nothing dispensed becomes 'Open' on its
  // first edit, and one with 4 of 6 dispensed becomes 'Partial'.
  const std::string status = dispensed.micros() > 0 ? "Partial" : "Open";
  const int64_t user = w.user().ID;
  const core::CivilTime now = requestTime();
  // The status follows the dispensed quantity read above: a dispensing that
  // committed since makes the update match nothing.
  const int64_t n = w.write([&](db::Tx& tx) {
    // The last parameter is the quantity read above. If that was 4 and a dispensing has since made
    // it 6, no row matches and n is 0. COALESCE has to stay on both the read and this condition,
    // or a line with a NULL dispensed quantity could not be edited.
    return tx.exec(w.ctx(),
                   "UPDATE \"pharmacyOrderLine\" SET \"pharmacyOrderLineItemId\" = ?, \"pharmacyOrderLineItemTxt\" = ?, "
                   "\"pharmacyOrderLineQty\" = ?, \"pharmacyOrderLineUnitPrice\" = ?, \"pharmacyOrderLineDoseTxt\" = ?, "
                   "\"pharmacyOrderLineDoseBody\" = ?, \"pharmacyOrderLineFreqHours\" = ?, "
                   "\"pharmacyOrderLineStatus\" = ?, \"pharmacyOrderLineUserId\" = ?, "
                   "\"pharmacyOrderLineDateTime\" = ? WHERE \"pharmacyOrderLineId\" = ? AND "
                   "\"pharmacyOrderLineOrderId\" = ? AND COALESCE(\"pharmacyOrderLineDispensedQty\", 0) = ? AND "
                   "\"pharmacyOrderLineIsDeleted\" IS DISTINCT FROM TRUE",
                   {line.itemID, core::text::trimToVarchar222(line.itemTxt), line.qty, price,
                    core::text::trimToVarchar222(line.doseTxt), line.doseBody, line.freqHours, status, user, now,
                    lineID, orderID, dispensed});
  });
  // Also the answer when the line was deleted after it was read.
  if (n == 0) throw core::Error::refusal(codes::kConcurrentDispense);
  nlohmann::json item = lineObject(lineID, line, price, dispensed, status);
  // Added here because lineObject leaves the frequency out, and the reply of AddPharmacyOrderLine
  // goes without it.
  item["freqHours"] = line.freqHours;
  c.json(200, {{"status", "ok"}, {"item", item}});
}

}  // namespace qorvan::clinic
