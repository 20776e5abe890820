/*
 * Turns the delivery part of an invoice into a delivery row, once from a write request and once
 * from the stored invoice at posting. The save settles zone, driver, fee, notes and time first,
 * and only then updates the newest live row or inserts a new one. The zone check therefore sees
 * the same fee that is stored. All reads and writes use the caller's transaction, so a refusal
 * thrown here leaves it to the caller to roll back.
 */
#include "sales/invoice_delivery.hpp"

#include <climits>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "sales/delivery_rules.hpp"
#include "sales/delivery_schema.hpp"
#include "sales/till/fulfillment.hpp"
#include "sales/codes.hpp"

namespace qorvan::sales {
namespace {

using core::Decimal;
namespace text = core::text;

using core::text::trimmed;
// An id of 0 or below is bound as an empty value, so it never reaches the column as a number.
db::Value userValue(int64_t userID) { return userID > 0 ? db::Value(userID) : db::Value(); }
db::Value optID(const std::optional<int64_t>& v) { return v ? db::Value(*v) : db::Value(); }

bool isDeliveryFeeKind(std::string_view kind) { return text::equal_fold(text::trim_space(kind), "DeliveryFee"); }

// Text that cannot be parsed counts as no time, which lets the save fall back to its next source
// instead of failing.
std::optional<core::Time> readTime(std::string_view s) {
  try {
    return core::parseOptionalTimestamp(s);
  } catch (const core::Error&) {
    return std::nullopt;
  }
}

struct DriverParty {
  std::optional<int64_t> id;
  std::string name, phone;
};

// A live party of type 7; anything else (or a failed read) drops the driver.
DriverParty readDriver(const core::Context& ctx, db::Tx& tx, const std::optional<int64_t>& driverID) {
  // The range is checked before the query, so an id too large for a 32-bit integer is dropped like
  // a missing one.
  if (!driverID || *driverID <= 0 || *driverID > INT32_MAX) return {};
  try {
    auto r = tx.query_row(ctx,
                          "SELECT FIRST 1 \"accountType\", \"accountTxt\", \"accountPhone1\" FROM \"account\" "
                          "WHERE \"accountId\" = ? AND \"accountIsDeleted\" IS DISTINCT FROM TRUE",
                          {*driverID});
    if (!r || r->opt_int64("accountType").value_or(0) != 7) return {};
    return {driverID, r->opt_string("accountTxt").value_or(""), r->opt_string("accountPhone1").value_or("")};
  } catch (const std::exception&) {
    // Once the context itself reports an error the failure must go up; otherwise an ended request
    // would carry on as if the invoice had no driver.
    if (!ctx.err().empty()) throw;
    return {};
  }
}

}  // namespace

// The first fee line decides alone: later ones are neither added nor compared. The product is
// rounded, so the zone check and the stored row work with the rounded fee.
Decimal deliveryFeeFromLines(const std::vector<SalesInvoiceLineComputed>& lines) {
  for (const auto& l : lines) {
    if (isDeliveryFeeKind(l.write.lineKind)) return (l.write.unitPrice * l.write.qty).rounded();
  }
  return {};
}

Decimal deliveryFeeFromInvoiceLines(const std::vector<SalesInvoiceLineRow>& lines) {
  for (const auto& l : lines) {
    if (isDeliveryFeeKind(l.lineKind)) return l.unitPrice * l.qty;
  }
  return {};
}

void assertDeliveryFeeMeetsZoneMinTx(const core::Context& ctx, db::Tx& tx, int64_t zoneID, Decimal fee) {
  // An id out of range gets the same code as a zone that is absent or deleted, so callers handle
  // one refusal for all of these.
  if (zoneID <= 0 || zoneID > INT32_MAX) throw core::Error::coded(codes::kInvalidDeliveryZone);
  auto r =
      tx.query_row(ctx,
                   "SELECT FIRST 1 \"deliveryZoneMinFee\" AS \"m\" FROM \"deliveryZone\" WHERE \"deliveryZoneId\" = ? "
                   "AND \"deliveryZoneIsDeleted\" IS DISTINCT FROM TRUE",
                   {zoneID});
  if (!r) throw core::Error::coded(codes::kInvalidDeliveryZone);
  // A NULL minimum reads as 0, and a minimum of 0 or less refuses nothing. With a minimum of 5, a
  // fee of 4.50 is refused and a fee of 5 passes.
  const Decimal min = r->opt_decimal("m").value_or(Decimal());
  if (min > Decimal() && fee < min) throw core::Error::coded(codes::kDeliveryFeeBelowMin);
}

void saveSalesInvoiceDeliveryTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID,
                                const std::optional<SalesInvoiceDeliveryWrite>& block,
                                const std::vector<SalesInvoiceLineComputed>& lines, int64_t userID) {
  if (!block) return;
  const auto& b = *block;
  std::optional<int64_t> zone;
  if (b.deliveryZoneId && *b.deliveryZoneId > 0) zone = b.deliveryZoneId;
  const DriverParty driver = readDriver(ctx, tx, b.driverId);
  std::string driverTxt = trimmed(b.driverTxt);
  // A typed driver name wins over the account's name. When the driver was dropped, the typed name
  // is still kept, but the id and phone are stored empty.
  if (driverTxt.empty() && driver.id) driverTxt = driver.name;
  Decimal fee = deliveryFeeFromLines(lines);
  // The block's fee replaces the one from the lines unless it is negative. With a fee line of 3, a
  // block fee of 0 gives 0, while -1 leaves 3.
  if (b.fee && !(*b.fee < Decimal())) fee = *b.fee;
  if (zone) assertDeliveryFeeMeetsZoneMinTx(ctx, tx, *zone, fee);

  const std::string notes = trimmed(b.notes), instructions = trimmed(b.instructions);
  // Notes come first and instructions second: "call" and "gate 2" are stored as "call | gate 2".
  // The instructions also go to their own column.
  std::string storedNotes = notes.empty() ? instructions : (instructions.empty() ? notes : notes + " | " + instructions);
  std::optional<core::Time> scheduled = readTime(b.expectedAt);
  // The requested time is used when the expected one is empty or unreadable; if neither can be
  // read, the column is left without a time.
  if (!scheduled) scheduled = readTime(b.requestedAt);
  const db::Value scheduledValue = scheduled ? db::Value(core::LocalCivil(*scheduled)) : db::Value();

  // The order must match the placeholders of both statements below. The update appends the
  // delivery id for its WHERE, and the insert puts the invoice id in front, so a new column has to
  // be added here and in both SQL texts at the same position.
  std::vector<db::Value> values = {optID(zone),
                                   optID(driver.id),
                                   driverTxt,
                                   driver.phone,
                                   trimmed(b.address),
                                   trimmed(b.addressDetail),
                                   trimmed(b.phone1),
                                   trimmed(b.phone2),
                                   fee,
                                   trimmed(b.recipientName),
                                   instructions,
                                   storedNotes,
                                   scheduledValue,
                                   userValue(userID)};
  auto newest =
      tx.query_row(ctx,
                   "SELECT MAX(\"salesDeliveryId\") AS \"id\" FROM \"salesDelivery\" "
                   "WHERE \"salesDeliverySalesInvoiceId\" = ? AND \"salesDeliveryIsDeleted\" IS DISTINCT FROM TRUE",
                   {invoiceID});
  // MAX without matching rows still returns one row holding NULL, so the test is on the value and
  // not on the row.
  const std::optional<int64_t> existing = newest ? newest->opt_int64("id") : std::nullopt;
  if (existing) {
    values.emplace_back(*existing);
    tx.exec(ctx,
            "UPDATE \"salesDelivery\" SET \"salesDeliveryDeliveryZoneId\" = ?, \"salesDeliveryDriverId\" = ?, "
            "\"salesDeliveryDriverTxt\" = ?, \"salesDeliveryDriverPhone\" = ?, \"salesDeliveryAddress\" = ?, "
            "\"salesDeliveryAddressDetail\" = ?, \"salesDeliveryPhone1\" = ?, \"salesDeliveryPhone2\" = ?, "
            "\"salesDeliveryFee\" = ?, \"salesDeliveryRecipientName\" = ?, \"salesDeliveryInstructions\" = ?, "
            "\"salesDeliveryNotes\" = ?, \"salesDeliveryScheduledAt\" = ?, \"salesDeliveryUserId\" = ?, "
            "\"salesDeliveryDateTime\" = CURRENT_TIMESTAMP WHERE \"salesDeliveryId\" = ?",
            values);
    // Runs after the row is written because it takes the delivery's id, and it gets the fee just
    // stored. The insert path below makes the same call.
    applySalesDeliveryCodExpectedTx(ctx, tx, *existing, invoiceID, fee);
    return;
  }
  values.insert(values.begin(), db::Value(invoiceID));
  auto r =
      tx.query_row(ctx,
                   "INSERT INTO \"salesDelivery\" (\"salesDeliverySalesInvoiceId\", \"salesDeliveryDeliveryZoneId\", "
                   "\"salesDeliveryDriverId\", \"salesDeliveryDriverTxt\", \"salesDeliveryDriverPhone\", "
                   "\"salesDeliveryAddress\", \"salesDeliveryAddressDetail\", \"salesDeliveryPhone1\", "
                   "\"salesDeliveryPhone2\", \"salesDeliveryFee\", \"salesDeliveryRecipientName\", "
                   "\"salesDeliveryInstructions\", \"salesDeliveryNotes\", \"salesDeliveryScheduledAt\", "
                   "\"salesDeliveryUserId\", \"salesDeliveryStatus\", \"salesDeliveryIsDeleted\", "
                   "\"salesDeliveryDateTime\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'Pending', FALSE, "
                   "CURRENT_TIMESTAMP) RETURNING \"salesDeliveryId\"",
                   values);
  const int64_t id = r->get_int64("salesDeliveryId");
  applySalesDeliveryCodExpectedTx(ctx, tx, id, invoiceID, fee);
  insertSalesDeliveryStatusHistory(ctx, tx, id, "", "Pending", "invoiceSave", userID);
}

void ensureDeliverySoTOnPostTx(const core::Context& ctx, db::Tx& tx, const SalesInvoiceRow& invoice, int64_t userID) {
  // The stored mode is coerced before the comparison, and an invoice of another mode is left
  // alone.
  if (pos::coerceStoredFulfillment(invoice.fulfillmentMode) != "Delivery") return;
  SalesDeliveryEnsureFields f;
  f.salesInvoiceID = invoice.id;
  f.address = trimmed(invoice.customerAddress);
  f.phone1 = trimmed(invoice.customerPhone1);
  f.phone2 = trimmed(invoice.customerPhone2);
  // The fee comes from the invoice's stored lines, not from an earlier delivery row. Zone and
  // driver are not set on these fields.
  f.fee = deliveryFeeFromInvoiceLines(invoice.lines);
  f.recipientName = trimmed(invoice.customerTxt);
  f.status = "Pending";
  ensureActiveSalesDeliveryTx(ctx, tx, f, userID, "invoicePost");
}

}  // namespace qorvan::sales
