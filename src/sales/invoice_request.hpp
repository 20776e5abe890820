#pragma once
// The body of a sales invoice write (POST and PUT of /sales-invoices; other
// features build the same value in code). Omitted numbers read as 0,
// booleans as false and texts as empty; ids may be omitted or null.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decimal.hpp"
#include "sales/invoice_records.hpp"

namespace qorvan::sales {

struct SalesInvoiceDeliveryWrite {
  OptID deliveryZoneId;
  std::string deliveryZoneTxt;
  OptID driverId;
  std::string driverTxt, recipientName, phone1, phone2, address, addressDetail, requestedAt, expectedAt;
  core::Decimal codAmount;
  std::string instructions, notes;
  std::optional<core::Decimal> fee;
};

struct SalesInvoiceWriteRequest {
  std::string documentNo, externalRef, docDate, dueDate, profileCode, salesChannel, fulfillmentMode;
  std::string invoiceClassification;
  OptID customerId;
  std::string customerTxt, customerPhone1, customerPhone2, customerAddress;
  OptID branchId, warehouseId, currencyId;
  std::optional<core::Decimal> exchangeRate;
  std::optional<bool> taxInclusive;
  OptID costCenterId, buildingId, departmentId, diningTableId, guests, workShiftId;
  std::string notes, posMeta;
  std::optional<core::Decimal> invoiceDiscountAmount, paidTotal, creditTotal, changeTotal;
  std::string status, deviceKey;
  OptID posCashSessionId;
  std::string clientCommandKey;
  // The `revision` of the invoice the writer read; a save over a later
  // write is refused. Empty: no check.
  std::string revision;
  OptID salesOrderId;
  std::vector<SalesInvoiceLineWrite> lines;
  std::vector<SalesInvoicePayLineWrite> payLines;
  std::optional<SalesInvoiceDeliveryWrite> delivery;
  std::string installmentFirstDue;
  int64_t installmentCount = 0;
  int64_t installmentPeriodDays = 0;
  bool clearInstallments = false;

  // Nothing for a body of the wrong shape (a key of the wrong type, a number
  // out of range): answered 400 "invalid request body".
  static std::optional<SalesInvoiceWriteRequest> fromJSON(const nlohmann::json& body);
};

}  // namespace qorvan::sales
