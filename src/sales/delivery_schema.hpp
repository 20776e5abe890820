#pragma once
// The delivery tables every delivery feature ensures first, the cash a
// delivery expects to collect, and an invoice's delivery snapshot.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/fwd.hpp"

namespace qorvan::sales {

// The invoice schema, then salesDelivery and salesDeliveryStatusHistory,
// then the cash-on-delivery columns with their backfill.
void ensureSalesDeliverySchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The eight cash-on-delivery columns, then the backfill of open deliveries
// that expect nothing yet (only rows whose amount or status changes; its
// failure is logged and passed over).
void ensureSalesDeliveryCodColumns(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// The backfill alone; returns the rows it changed.
int64_t backfillSalesDeliveryCodExpected(const core::Context& ctx, const std::shared_ptr<db::Database>& db);
// ensureSalesDeliverySchema and the three columns the invoice fills.
void ensureSalesInvoiceDeliveryColumns(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// What the live invoice still owes: net − paid − credit, at least 0; 0 for an
// id at or below 0; "notFound" for a missing invoice.
core::Decimal invoiceRemainingDueTx(const core::Context& ctx, db::Tx& tx, int64_t invoiceID);
// The amount the delivery should collect: what the invoice owes, else its
// fee; written only while nothing has been collected and its status is open.
void applySalesDeliveryCodExpectedTx(const core::Context& ctx, db::Tx& tx, int64_t deliveryID, int64_t invoiceID,
                                     core::Decimal fee);

struct SalesInvoiceDeliverySnapshot {
  int64_t id = 0;
  std::string status;
  std::optional<int64_t> deliveryZoneId;
  std::string deliveryZoneTxt;
  std::optional<int64_t> driverId;
  std::string driverTxt, recipientName, phone1, phone2, address, addressDetail;
  std::string requestedAt, expectedAt, deliveredAt;
  core::Decimal codAmount;
  bool codCollected = false;
  std::string instructions, notes;

  nlohmann::ordered_json toJSON() const;
};

// The invoice's newest live delivery, or nothing.
std::optional<SalesInvoiceDeliverySnapshot> loadSalesInvoiceDelivery(const core::Context& ctx,
                                                                     const std::shared_ptr<db::Database>& db,
                                                                     int64_t invoiceID);

}  // namespace qorvan::sales
