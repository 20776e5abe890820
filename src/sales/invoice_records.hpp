/*
 * Carries an invoice through three stages. The write structs hold a line or tender as the caller
 * sent it; the computed structs wrap that write and add resolved names and worked-out amounts; the
 * normalised header gathers them for the insert or update. Reading back fills the row structs,
 * which turn themselves into the reply's JSON. A field added at one stage reaches the next only
 * through the code that copies it.
 */
#pragma once
// The records of a sales invoice: the normalised write the store takes and
// the invoice as the API returns it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/dbtime.hpp"
#include "core/decimal.hpp"
#include "sales/delivery_schema.hpp"

namespace qorvan::sales {

using OptID = std::optional<int64_t>;

struct SalesInvoiceLineWrite {
  // Without an id, or with one below 1, the line is inserted. A larger id must belong to a line of
  // the same invoice, or the save fails as an invalid line. On an update, live lines whose ids are
  // not sent are soft-deleted; on a create, sent ids are ignored.
  OptID id;
  std::string lineKind;
  OptID sourceId;
  std::string code, txt, unitTxt;
  std::optional<core::Decimal> conversionRate;
  core::Decimal qty;
  // As sent: the line's amounts round its product once; the stored price
  // keeps the places its column holds.
  core::WideDecimal unitPrice;
  core::Decimal discountPercent, discountAmount;
  OptID taxId;
  core::Decimal taxPercent, cost;
  OptID warehouseId;
  std::string notes, posMeta;
  std::optional<int64_t> sortOrder;
};

struct SalesInvoicePayLineWrite {
  OptID id;
  int64_t paymentMethodId = 0;
  core::Decimal amount;
  OptID bankAccountId, cardTypeId;
  std::string instrumentRef, notes;
  std::optional<int64_t> sortOrder;
};

// The save takes kind, source, quantity, unit price, notes and posMeta from `write` and the other
// line values from the outer fields. Where both have a name, such as discountPercent, the outer
// one is stored.
struct SalesInvoiceLineComputed {
  SalesInvoiceLineWrite write;
  std::string code, txt, unitTxt;
  // Starts at 1, not 0, the same value a read gives a stored null.
  core::Decimal conversionRate = core::Decimal::from_micros(core::Decimal::kScale);
  core::Decimal qtyBase, discountPercent, discountAmount;
  OptID taxID;
  std::string taxTxt;
  core::Decimal taxPercent, lineNet, lineTax, lineTotal, cost;
  OptID warehouseID;
  int64_t sortOrder = 0;
};

// Method id, amount, instrumentRef and notes are stored from `write`. Names, fees and commission
// are copied into the tender's row and read back without a join, so later edits of the masters do
// not show on a saved tender.
struct SalesInvoicePayLineComputed {
  SalesInvoicePayLineWrite write;
  std::string paymentMethodTxt, paymentMethodType;
  OptID bankAccountID;
  std::string bankAccountName;
  OptID cardTypeID;
  std::string cardTypeTxt;
  core::Decimal commPercent, fixedFee, taxPercent, commissionAmount, commissionTax;
  OptID glAccountCardID;
  int64_t sortOrder = 0;
  bool isCredit = false;  // steers the totals; not stored
};

struct SalesInvoiceNorm {
  // A blank number gets the next automatic one on insert; on update it keeps the stored number.
  std::string documentNo, externalRef;
  core::Time docDate;
  std::optional<core::Time> dueDate;
  std::string invoiceClassification = "Simplified", profileCode, salesChannel, fulfillmentMode;
  OptID customerID;
  std::string customerTxt, customerPhone1, customerPhone2, customerAddress;
  OptID customerAccountCardID, branchID, warehouseID, currencyID;
  core::Decimal exchangeRate = core::Decimal::from_micros(core::Decimal::kScale);
  bool taxInclusive = false;
  OptID costCenterID, buildingID, departmentID, diningTableID, guests, workShiftID;
  // The client command key is written by the insert only, trimmed, with blank stored as null.
  std::string notes, posMeta, clientCommandKey;
  core::Decimal subtotal, discountTotal, taxTotal, netTotal, paidTotal, creditTotal, changeTotal;
  std::string status = "Draft";
  OptID posCashSessionID;
  std::vector<SalesInvoiceLineComputed> lines;
  std::vector<SalesInvoicePayLineComputed> payLines;
};

struct SalesInvoiceLineRow {
  int64_t id = 0;
  std::string lineKind;
  OptID sourceId;
  std::string code, txt, unitTxt;
  core::Decimal conversionRate, qty, qtyBase, unitPrice, discountPercent, discountAmount;
  OptID taxId;
  std::string taxTxt;
  core::Decimal taxPercent, lineNet, lineTax, lineTotal, cost;
  OptID warehouseId;
  std::string warehouseTxt, notes, posMeta;
  int64_t sortOrder = 0;

  nlohmann::ordered_json toJSON() const;
};

struct SalesInvoicePayLineRow {
  int64_t id = 0;
  int64_t paymentMethodId = 0;
  std::string paymentMethodTxt, paymentMethodType;
  core::Decimal amount;
  // Not a column: a read derives it by comparing the trimmed method type with the credit type's
  // text.
  bool isCredit = false;
  OptID bankAccountId;
  std::string bankAccountName;
  OptID cardTypeId;
  std::string cardTypeTxt;
  core::Decimal commPercent, fixedFee, taxPercent, commissionAmount, commissionTaxAmount;
  OptID glAccountCardId;
  std::string instrumentRef, notes;
  int64_t sortOrder = 0;

  nlohmann::ordered_json toJSON() const;
};

struct SalesInvoiceRow {
  int64_t id = 0;
  std::string documentNo, externalRef, docDate, dueDate, profileCode, salesChannel, fulfillmentMode;
  std::string invoiceClassification;
  OptID customerId;
  std::string customerTxt, customerPhone1, customerPhone2, customerAddress;
  OptID customerAccountCardId;
  OptID branchId;
  // Joined from the live master at read time and empty once that master is deleted, unlike
  // customerTxt, which is stored on the invoice.
  std::string branchTxt;
  OptID warehouseId;
  std::string warehouseTxt;
  OptID currencyId;
  std::string currencyTxt;
  core::Decimal exchangeRate;
  bool taxInclusive = false;
  OptID costCenterId;
  std::string costCenterTxt;
  OptID buildingId;
  std::string buildingTxt;
  OptID departmentId;
  std::string departmentTxt;
  OptID diningTableId;
  std::string diningTableTxt;
  OptID guests;
  OptID workShiftId;
  std::string workShiftTxt;
  std::string notes, posMeta;
  core::Decimal subtotal, discountTotal, taxTotal, netTotal, paidTotal, creditTotal, changeTotal;
  std::string status;
  OptID approvedByUserId;
  std::string approvedAt;
  std::string eInvoiceStatus, eInvoiceUuid, eInvoiceQr, eInvoiceError;
  OptID posCashSessionId;
  // The header read counts live rows; reading the lines or tenders replaces the count with the
  // list's size. Open installments are counted only when creditTotal is above zero.
  int64_t linesCount = 0, payLinesCount = 0, openInstallmentCount = 0;
  std::vector<SalesInvoiceLineRow> lines;
  std::vector<SalesInvoicePayLineRow> payLines;
  // Filled only for the "Reception" channel. Unset is answered as null, an empty list as [].
  std::optional<std::vector<SalesInvoicePayLineRow>> collectPayLines;
  std::optional<SalesInvoiceDeliverySnapshot> delivery;
  OptID salesOrderId;
  std::string salesOrderDocumentNo;
  // The stamp of the last write, to its 1/10000 s: a save names it to be
  // refused over a later one.
  std::string revision;

  // appendJSON writes the same members in the same order by hand, so a member added here must be
  // added there too.
  nlohmann::ordered_json toJSON() const;
  // Appends the text of toJSON() as a reply dumps it, without building the
  // object (the list writes many).
  void appendJSON(std::string& out) const;
};

}  // namespace qorvan::sales
