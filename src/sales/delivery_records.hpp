#pragma once
// A delivery as the delivery routes answer it, its loaders (the branch of a
// delivery is its invoice's), and the normalised write of create and update.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/context.hpp"
#include "core/dbtime.hpp"
#include "core/decimal.hpp"
#include "db/fwd.hpp"
#include "db/rows.hpp"

namespace qorvan::sales {

struct SalesDeliveryHistoryRow {
  int64_t id = 0;
  std::string fromStatus, toStatus, notes;
  std::optional<int64_t> userId;
  std::string dateTime;
};

struct SalesDeliveryRow {
  int64_t id = 0;
  int64_t salesInvoiceId = 0;
  std::string invoiceDocumentNo;
  std::optional<int64_t> customerId;
  std::string customerTxt;
  std::optional<int64_t> deliveryZoneId;
  std::string deliveryZoneTxt;
  std::optional<int64_t> driverId;
  std::string driverTxt, driverPhone, address, phone1, phone2;
  core::Decimal fee;
  core::Decimal codExpectedAmount, codCollectedAmount;
  std::string codCollectionMethod;
  std::optional<int64_t> codPaymentMethodId;
  std::string codCollectedAt;
  std::optional<int64_t> codCollectedBy;
  std::string codCollectionReference, codStatus;
  bool codCollected = false;
  std::string status, notes, scheduledAt, deliveredAt;
  std::optional<int64_t> branchId;
  std::string branchTxt;
  std::vector<SalesDeliveryHistoryRow> history;

  nlohmann::ordered_json toJSON() const;
};

// The select of the header columns, the invoice joined inner (lists) or
// left (one delivery); "d" and "si" name the delivery and the invoice.
std::string salesDeliveryHeaderSelect(bool innerInvoice);
SalesDeliveryRow scanSalesDeliveryHeader(const db::Row& r);

// A live delivery with its history; the coded "notFound" when there is none.
SalesDeliveryRow loadSalesDelivery(const core::Context& ctx, db::Tx& tx, int64_t id);
SalesDeliveryRow loadSalesDelivery(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t id);
// As loadSalesDelivery; "notFound" also for a delivery of another branch or
// of none.
SalesDeliveryRow loadSalesDeliveryInBranch(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                           int64_t id, int64_t branchID);
// "salesInvoiceRequired" for an id not above 0; "notFound" unless a live
// invoice of the branch has the id.
void assertSalesInvoiceInBranch(const core::Context& ctx, const std::shared_ptr<db::Database>& db, int64_t invoiceID,
                                int64_t branchID);

struct SalesDeliveryWriteRequest {
  int64_t salesInvoiceId = 0;
  std::optional<int64_t> deliveryZoneId, driverId;
  std::string address, phone1, phone2;
  std::optional<core::Decimal> fee;
  std::string status, notes, scheduledAt;

  static std::optional<SalesDeliveryWriteRequest> fromJSON(const nlohmann::json& j);
};

struct SalesDeliveryWrite {
  int64_t salesInvoiceId = 0;
  std::optional<int64_t> deliveryZoneId, driverId;
  std::string driverTxt, driverPhone, address, phone1, phone2;
  core::Decimal fee;
  std::string status, notes;
  std::optional<core::Time> scheduledAt;
};

// Checks and fills a write from the invoice, zone and driver; reads only.
// The caller has ensured the delivery and zone schemas.
SalesDeliveryWrite normalizeSalesDeliveryWrite(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                               const SalesDeliveryWriteRequest& req);

}  // namespace qorvan::sales
