/*
 * Checks a sales invoice write request and turns it into a normalized record with resolved
 * references, computed amounts and totals. normalizeSalesInvoiceWrite picks the transaction, and
 * normalizeInTx then handles header, customer, references, lines, totals and pay lines in that
 * order. Lines come before the totals built from them, and the branch is resolved before the pay
 * lines, whose methods may be tied to one. The first broken rule ends the work with a coded error.
 * Values typed in the request mostly win, with the master rows filling what was left blank or
 * zero.
 */
#include "sales/invoice_normalize.hpp"

#include <re2/re2.h>

#include <chrono>
#include <climits>

#include "banking/pay_collect.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/error.hpp"
#include "db/names.hpp"
#include "db/row_memo.hpp"
#include "db/schema.hpp"
#include "handler/document_lines.hpp"
#include "handler/package_tables.hpp"
#include "handler/reference_checks.hpp"
#include "org/branches.hpp"
#include "masters/records.hpp"
#include "purchases/purchase_invoices.hpp"
#include "sales/till/fulfillment.hpp"
#include "sales/invoice_schema.hpp"
#include "catalog/warehouses/warehouses.hpp"
#include "banking/tender/bank_masters.hpp"
#include "banking/tender/payment_method_master.hpp"
#include "sales/workshop_marks/custody.hpp"
#include "catalog/codes.hpp"
#include "handler/codes.hpp"
#include "sales/till/codes.hpp"
#include "sales/codes.hpp"
#include "stock/codes.hpp"
#include "handler/states.hpp"

namespace qorvan::sales {
namespace {

using core::Decimal;
namespace text = core::text;

// Payment types are recognised by the whole stored string, Arabic and English together, so a
// master row with a differently worded type does not match.
constexpr std::string_view kCreditType = "آجل (Credit)";
constexpr std::string_view kCashType = "نقدي (Cash)";

[[noreturn]] void fail(std::string_view code) { throw core::Error::coded(std::string(code)); }

using core::text::trimmed;

bool positive(const OptID& id) { return id && *id > 0; }
// A value no INTEGER key holds names no row.
bool storable(int64_t id) { return id > 0 && id <= INT32_MAX; }

// Stands in for a missing exchange rate and for a missing or non-positive unit conversion rate.
const Decimal kOne = Decimal::from_int(1);
// Decimal holds six places, so no value lies between zero and 1e-9 and the threshold is plain
// zero.
const Decimal kTiny = Decimal::from_micros(0);  // amounts at or below 1e-9 are zero

// One live row of a table that may not exist yet: nothing for a missing row
// or a missing table (the owner is not built yet), the database's error
// otherwise.
std::optional<db::Row> liveRow(const core::Context& ctx, db::Tx& tx, std::string_view table, std::string_view columns,
                               int64_t id) {
  if (!storable(id)) return std::nullopt;
  try {
    return db::liveRowOf(ctx, tx, table, columns, id);
  } catch (const core::Error& e) {
    if (db::is_table_unknown(e)) return std::nullopt;
    throw;
  }
}

// Shared by the preload and the per-line read, so that both ask for the same columns.
constexpr std::string_view kItemColumns =
    "\"itemCode\", \"itemTxt\", \"itemIsAcceptSale\", \"itemIsBlockSale\", \"itemAverageCost\"";
constexpr std::string_view kTaxColumns = "\"taxTxt\", \"taxPercent\"";

// The items, taxes and warehouses the lines name, each table read once.
void memoLineMasters(const core::Context& ctx, db::Tx& tx, const std::vector<SalesInvoiceLineWrite>& lines,
                     int64_t headerWarehouse) {
  std::vector<int64_t> items, taxes, warehouses{headerWarehouse};
  for (const auto& w : lines) {
    const std::string kind = trimmed(w.lineKind);
    // A blank kind is counted as an item because normalizeSalesInvoiceLine reads it that way;
    // other kinds use sourceId for a row of another table.
    if ((kind.empty() || kind == "Item") && w.sourceId) items.push_back(*w.sourceId);
    if (w.taxId) taxes.push_back(*w.taxId);
    if (w.warehouseId) warehouses.push_back(*w.warehouseId);
  }
  db::memoLiveRows(ctx, tx, "item", kItemColumns, items);
  db::memoLiveRows(ctx, tx, "tax", kTaxColumns, taxes);
  if (db::tableExistsQuick(ctx, tx, "warehouse")) db::memoLiveRows(ctx, tx, "warehouse", "\"warehouseId\"", warehouses);
}

// A NULL column reads as empty text, which fillTexts and the customer defaults treat as nothing to
// copy.
std::string col(const db::Row& r, const char* c) { return r.opt_string(c).value_or(""); }

// Needs l.write, l.taxPercent and l.conversionRate to be set. It takes the tax rate from l and not
// from the write, so a rate found in the tax master takes effect. Run it again after changing
// price or tax rate, or the line keeps amounts from the old values.
void applyAmounts(SalesInvoiceLineComputed& l, bool taxInclusive) {
  const auto& w = l.write;
  auto a = handler::computeDocumentLineAmounts(w.qty, w.unitPrice, w.discountPercent, w.discountAmount, l.taxPercent,
                                               l.conversionRate, taxInclusive);
  if (!a.error.empty()) fail(a.error);
  l.qtyBase = a.qtyBase;
  l.discountAmount = a.discAmt.rounded();
  l.lineNet = a.beforeTax;
  l.lineTax = a.taxAmt;
  l.lineTotal = a.lineTotal;
}

// Code and description from the master where the line left them blank.
void fillTexts(SalesInvoiceLineComputed& l, const std::string& code, const std::string& txt) {
  // Typed text is kept. The result is copied back into l.write so that the two copies of code and
  // description agree.
  if (l.code.empty()) l.code = text::first_runes(code, 222);
  if (l.txt.empty()) l.txt = text::first_runes(txt, 222);
  l.write.code = l.code;
  l.write.txt = l.txt;
}

// Looks in order at the instrument reference, at a tagged code inside the notes, and at the notes
// as a whole when they match a gift card or voucher pattern. Empty means that no code was given.
std::string walletCode(const SalesInvoicePayLineWrite& w) {
  const std::string ref = trimmed(w.instrumentRef);
  if (!ref.empty()) return ref;
  const std::string notes = trimmed(w.notes);
  std::string cap;
  if (RE2::PartialMatch(notes, handler::reSiPayWalletTag(), &cap)) return trimmed(cap);
  if (RE2::PartialMatch(notes, handler::reWalletGiftCard()) || RE2::PartialMatch(notes, handler::reWalletVoucher())) {
    return notes;
  }
  return {};
}

}  // namespace

// An absent or non-positive id is "required"; an id too large for the key, a deleted or missing
// account and an account of another type are "invalid".
int64_t validateSalesCustomer(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> customerID) {
  if (!positive(customerID)) fail(codes::kCustomerRequired);
  if (!storable(*customerID)) fail(codes::kInvalidCustomer);
  // The aggregates return a row even when nothing matches, so the count tells a missing account
  // from one without a type. With at most one account per id, MAX is simply that account's type.
  auto r = tx.query_row(ctx,
                        "SELECT COUNT(*) AS \"n\", MAX(\"accountType\") AS \"t\" FROM \"account\" "
                        "WHERE \"accountId\" = ? AND \"accountIsDeleted\" IS DISTINCT FROM TRUE",
                        {*customerID});
  const int64_t n = r ? r->get_int64("n") : 0;
  const int64_t t = r ? r->opt_int64("t").value_or(0) : 0;
  if (n == 0 || !(t == 2 || t == 3 || t == 5 || t == 6)) fail(codes::kInvalidCustomer);
  return *customerID;
}

// Works on a copy of the line in l.write. Amounts are computed first from the typed values, then
// recomputed if a delivery zone supplies the price or the tax master supplies the rate.
SalesInvoiceLineComputed normalizeSalesInvoiceLine(const core::Context& ctx, db::Tx& tx,
                                                   const SalesInvoiceLineWrite& line, size_t pos, bool taxInclusive,
                                                   int64_t headerWarehouseID) {
  SalesInvoiceLineComputed l;
  l.write = line;
  auto& w = l.write;
  // Without an explicit order the line keeps its position in the request, counted from 0.
  l.sortOrder = w.sortOrder ? *w.sortOrder : static_cast<int64_t>(pos);
  std::string kind = trimmed(w.lineKind);
  if (kind.empty()) kind = "Item";
  if (!isValidSalesInvoiceLineKind(kind)) fail(codes::kInvalidLineKind);
  w.lineKind = kind;
  l.conversionRate = w.conversionRate && *w.conversionRate > Decimal() ? *w.conversionRate : kOne;
  l.taxPercent = w.taxPercent;
  l.discountPercent = w.discountPercent;

  // A trial run: an error here is not final, because a manual charge may still be accepted by the
  // branch below. On success applyAmounts stores the result.
  auto a = handler::computeDocumentLineAmounts(w.qty, w.unitPrice, w.discountPercent, w.discountAmount, w.taxPercent,
                                               l.conversionRate, taxInclusive);
  if (a.error.empty()) {
    applyAmounts(l, taxInclusive);
  } else if (kind == "ManualCharge" && w.qty > Decimal() && w.discountPercent.is_zero() && w.discountAmount.is_zero() &&
             w.taxPercent.is_zero()) {
    // A credit typed as a negative charge.
    l.qtyBase = w.qty * l.conversionRate;
    // A quantity of 2 at -5 gives a net and a total of -10. The branch is limited to charges with
    // no discount and no typed tax rate, so the net is also the total.
    l.lineNet = (w.qty * w.unitPrice).rounded();
    l.discountAmount = Decimal();
    l.lineTax = Decimal();
    l.lineTotal = l.lineNet;
  } else {
    fail(a.error);
  }

  l.cost = w.cost;
  // A negative cost is refused, while zero is allowed and means "not given" for item lines below.
  if (l.cost < Decimal()) fail(codes::kNegativeNotAllowed);
  // Texts are trimmed before they are copied to l, so that a description of blanks counts as empty
  // and is filled from the master.
  w.code = text::trimToVarchar222(w.code);
  w.txt = text::trimToVarchar222(w.txt);
  w.unitTxt = text::trimToVarchar222(w.unitTxt);
  w.notes = text::trimToVarchar222(w.notes);
  l.code = w.code;
  l.txt = w.txt;
  l.unitTxt = w.unitTxt;
  // The line's warehouse wins, then the header's; 0 means neither is given.
  const int64_t warehouse = positive(w.warehouseId) ? *w.warehouseId : (headerWarehouseID > 0 ? headerWarehouseID : 0);
  const int64_t source = w.sourceId.value_or(0);

  if (kind == "Item") {
    if (source <= 0) fail(codes::kItemRequired);
    auto r = liveRow(ctx, tx, "item", kItemColumns, source);
    if (!r) fail(codes::kInvalidItem);
    // Both flags may be NULL: an item with neither set is sellable.
    if (r->opt_bool("itemIsBlockSale").value_or(false) || !r->opt_bool("itemIsAcceptSale").value_or(true)) {
      fail(codes::kItemNotSellable);
    }
    fillTexts(l, col(*r, "itemCode"), col(*r, "itemTxt"));
    // A typed positive cost stays. Otherwise the average cost is per base unit, so 4 with a
    // qtyBase of 36 gives a line cost of 144. Custody lines from maintenance keep their zero cost,
    // and applySalesInvoiceAccounting then books no cost lines for them.
    if (!(l.cost > Decimal()) && !workshop::isMaintenanceCustodySalesLine(w.posMeta)) {
      l.cost = r->opt_decimal("itemAverageCost").value_or(Decimal()) * l.qtyBase;
    }
    // Items leave stock, so a warehouse is compulsory here; the other kinds may go without one.
    if (warehouse <= 0) fail(codes::kWarehouseRequired);
    l.warehouseID = handler::validateWarehouseRef(ctx, tx, warehouse);
  } else if (kind == "Service") {
    if (source <= 0) fail(codes::kServiceRequired);
    // A service table that does not exist yet looks like a missing row, so the line is refused as
    // an invalid service and not with a database error.
    auto r = liveRow(ctx, tx, "service", "\"serviceCode\", \"serviceTxt\"", source);
    if (!r) fail(codes::kInvalidService);
    fillTexts(l, col(*r, "serviceCode"), col(*r, "serviceTxt"));
  } else if (kind == "RoomCharge") {
    if (source <= 0) fail(codes::kRoomRequired);
    auto r = liveRow(ctx, tx, "room", "\"roomNumber\", \"roomTxt\"", source);
    if (!r) fail(codes::kInvalidRoom);
    // The room number takes the place of a code.
    fillTexts(l, col(*r, "roomNumber"), col(*r, "roomTxt"));
  } else if (kind == "DeliveryFee") {
    // The zone is optional: a fee line may carry its own price and text.
    if (source > 0) {
      auto r =
          liveRow(ctx, tx, "deliveryZone", "\"deliveryZoneCode\", \"deliveryZoneTxt\", \"deliveryZoneFee\"", source);
      if (!r) fail(codes::kInvalidDeliveryZone);
      fillTexts(l, col(*r, "deliveryZoneCode"), col(*r, "deliveryZoneTxt"));
      const Decimal fee = r->opt_decimal("deliveryZoneFee").value_or(Decimal());
      // The zone's fee replaces a price of zero only. The amounts were computed from that zero,
      // hence the second applyAmounts.
      if (w.unitPrice.is_zero() && fee > Decimal()) {
        w.unitPrice = fee;
        applyAmounts(l, taxInclusive);
      }
    }
    // Covers both a line without a zone and a zone without a description.
    if (l.txt.empty()) fillTexts(l, {}, "Delivery Fee");
  } else if (kind == "ManualCharge") {
    // No master row stands behind a manual charge, so its text must come from the request.
    if (l.txt.empty()) fail(codes::kManualChargeTxtRequired);
  } else if (kind == "MedicalOperation") {
    if (source <= 0) fail(codes::kMedicalOperationRequired);
    auto r = liveRow(ctx, tx, "medicalOperation", "\"medicalOperationCode\", \"medicalOperationTxt\"", source);
    if (!r) fail(codes::kInvalidMedicalOperation);
    fillTexts(l, col(*r, "medicalOperationCode"), col(*r, "medicalOperationTxt"));
  }

  if (positive(w.taxId)) {
    auto r = liveRow(ctx, tx, "tax", kTaxColumns, *w.taxId);
    if (!r) fail(codes::kInvalidTax);
    l.taxID = w.taxId;
    l.taxTxt = col(*r, "taxTxt");
    // A typed rate wins over the master's. With a tax of 15 percent, a typed 0 becomes 15 and the
    // line is recomputed, while a typed 5 stays 5.
    if (w.taxPercent.is_zero()) {
      l.taxPercent = r->opt_decimal("taxPercent").value_or(Decimal());
      applyAmounts(l, taxInclusive);
    }
  }
  // Item lines had their warehouse checked above; for the other kinds it is checked when there is
  // one.
  if (kind != "Item" && warehouse > 0) l.warehouseID = handler::validateWarehouseRef(ctx, tx, warehouse);
  return l;
}

// Loads the payment method and uses it for whatever the line leaves open: bank account, card type,
// ledger card and commission terms. The resolved values, not the typed ones, go into the result
// and into the final collection check.
SalesInvoicePayLineComputed normalizeSalesInvoicePayLine(const core::Context& ctx, db::Tx& tx,
                                                         const SalesInvoicePayLineWrite& payLine, size_t pos,
                                                         int64_t branchID) {
  SalesInvoicePayLineComputed p;
  p.write = payLine;
  auto& w = p.write;
  w.notes = text::trimToVarchar222(w.notes);
  p.sortOrder = w.sortOrder ? *w.sortOrder : static_cast<int64_t>(pos);
  if (w.paymentMethodId < 1) fail(codes::kPaymentMethodRequired);
  if (!(w.amount > Decimal())) fail(codes::kInvalidAmount);
  auto m = vouchers::loadPaymentMethodMaster(ctx, tx, w.paymentMethodId);
  if (!m) fail(codes::kInvalidPaymentMethod);
  if (!m->isActive) fail(codes::kPaymentMethodInactive);
  if (!m->showInSales) fail(codes::kPaymentMethodNotForSales);
  // A method without a branch can be used in all of them.
  if (m->branchID && *m->branchID > 0 && *m->branchID != branchID) fail(codes::kPaymentMethodBranchMismatch);
  // The limits allow for amounts within 1e-9; amounts hold 6 places, so
  // that is an exact comparison here.
  if (m->minAmount > Decimal() && m->minAmount > w.amount) fail(codes::kAmountBelowMin);
  // A limit of zero means no limit, for the maximum as for the minimum.
  if (m->maxAmount > Decimal() && w.amount > m->maxAmount) fail(codes::kAmountAboveMax);

  p.paymentMethodTxt = m->txt;
  p.paymentMethodType = m->payType;
  const std::string type = trimmed(m->payType);
  p.isCredit = type == kCreditType;
  const bool wallet = vouchers::isWalletPaymentType(type);
  // The method's own ledger card comes first; the bank account's card is used further down only if
  // this one is missing.
  if (m->accountCardID && *m->accountCardID > 0) p.glAccountCardID = m->accountCardID;
  int64_t bankAccount = w.bankAccountId.value_or(0);
  // The line's bank account wins over the method's default.
  if (bankAccount < 1 && m->bankAccountID && *m->bankAccountID > 0) bankAccount = *m->bankAccountID;
  // Credit and wallet payments are exempt. Cash needs an account too, along with the types that
  // paymentMethodRequiresBankAccount names.
  if (!p.isCredit && !wallet && (type == kCashType || vouchers::paymentMethodRequiresBankAccount(type)) &&
      bankAccount < 1) {
    fail(codes::kBankAccountRequired);
  }
  // An account that was given is checked even when the payment type does not ask for one.
  if (bankAccount >= 1) {
    auto b = vouchers::loadBankAccountMaster(ctx, tx, bankAccount);
    if (!b) fail(codes::kInvalidBankAccount);
    if (b->status != vouchers::kActiveBankAccountStatus) fail(codes::kBankAccountNotActive);
    p.bankAccountID = b->id;
    p.bankAccountName = b->name;
    if (!p.glAccountCardID && b->accountCardID) p.glAccountCardID = b->accountCardID;
  }
  // Posting debits this card for each tender that is not credit, so a missing one is caught here
  // before the invoice reaches applySalesInvoiceAccounting. Credit goes to the customer's card
  // instead.
  if (!p.isCredit && !p.glAccountCardID) fail(codes::kPaymentGlRequired);

  int64_t cardType = w.cardTypeId.value_or(0);
  if (cardType < 1 && m->cardTypeID && *m->cardTypeID > 0) cardType = *m->cardTypeID;
  // These two types cannot go without a card type, whether from the line or from the method.
  if ((type == "بطاقات ائتمان (Credit Cards)" || type == "شبكة / مدى (Point of Sale)") && cardType < 1) {
    fail(codes::kCardTypeRequired);
  }
  // Starts from the method's terms with no tax on the commission. A card type replaces all three
  // values together, even where its own are zero; the two sets are not mixed.
  Decimal percent = m->commRate, fixed = m->fixedFee, taxPercent;
  if (cardType >= 1) {
    auto ct = vouchers::loadBankCardTypeMaster(ctx, tx, cardType);
    if (!ct) fail(codes::kInvalidBankCardType);
    p.cardTypeID = ct->id;
    p.cardTypeTxt = ct->txt;
    percent = ct->commPercent;
    fixed = ct->fixedComm;
    taxPercent = ct->taxPercent;
  }
  const auto commission = vouchers::computePaymentCommission(w.amount, percent, fixed, taxPercent);
  p.commPercent = percent;
  p.fixedFee = fixed;
  p.taxPercent = taxPercent;
  p.commissionAmount = commission.commission;
  p.commissionTax = commission.tax;

  banking::operationalPayCollectDetails details;
  if (bankAccount >= 1) details.sourceBankAccountId = bankAccount;
  if (cardType >= 1) details.bankCardTypeId = cardType;
  details.instrumentRef = trimmed(w.instrumentRef);
  // Reads the line as it was sent, because the notes in w have already been through
  // trimToVarchar222.
  details.walletCode = walletCode(payLine);
  // Comes last because it needs the bank account and card type after the method's defaults are
  // applied.
  banking::enforceOperationalPayCollect(ctx, tx, w.paymentMethodId, &details, {.SkipBeneficiary = true});
  return p;
}

namespace {

// a × b / c, rounded once, half away from zero, to 6 places (c not 0).
Decimal mulDiv(Decimal a, Decimal b, Decimal c) {
  // The product of two 64-bit micro amounts can exceed 64 bits, hence the wider type. Micros times
  // micros over micros is micros again: 11.50 × 15 / 115 gives 1,500,000, which is 1.50.
  const __int128 num = static_cast<__int128>(a.micros()) * b.micros();
  const __int128 den = c.micros();
  __int128 q = num / den;
  const __int128 r = num % den;
  const bool negative = (num < 0) != (den < 0);
  const __int128 absR = r < 0 ? -r : r, absDen = den < 0 ? -den : den;
  // Integer division cuts toward zero, so the remainder decides the last step. A quotient of 2.5
  // micros becomes 3 and one of -2.5 becomes -3. The sign comes from the operands, since q may be
  // 0.
  if (absR * 2 >= absDen) q += negative ? -1 : 1;
  return Decimal::from_micros(static_cast<int64_t>(q));
}

SalesInvoiceNorm normalizeInTx(const core::Context& ctx, db::Tx& tx, const SalesInvoiceWriteRequest& req) {
  SalesInvoiceNorm n;
  n.documentNo = trimmed(req.documentNo);
  n.externalRef = trimmed(req.externalRef);
  n.profileCode = trimmed(req.profileCode);
  n.salesChannel = trimmed(req.salesChannel);
  n.posMeta = trimmed(req.posMeta);
  n.customerTxt = trimmed(req.customerTxt);
  n.customerPhone1 = trimmed(req.customerPhone1);
  n.customerPhone2 = trimmed(req.customerPhone2);
  n.customerAddress = trimmed(req.customerAddress);
  n.notes = text::trimToVarchar222(req.notes);
  n.clientCommandKey = text::trimToVarchar222(req.clientCommandKey);

  std::string status = trimmed(req.status);
  if (status.empty()) status = states::document::kDraft;
  if (!isValidSalesInvoiceStatus(status)) fail(codes::kInvalidStatus);
  // A plain write cannot set these two states; they belong to the post and cancel endpoints.
  if (status == states::document::kPosted || status == "Cancelled") fail(codes::kUsePostOrCancelEndpoint);
  n.status = status;

  // Text that does not parse is reported under the code of its own field, so the caller can tell
  // which date was wrong.
  auto readTime = [](std::string_view s, std::string_view code) -> std::optional<core::Time> {
    try {
      return core::parseOptionalTimestamp(s);
    } catch (const core::Error&) {
      fail(code);
    }
  };
  if (auto d = readTime(req.docDate, "invalidDate")) {
    n.docDate = *d;
  } else {
    // An invoice without a date gets the current time, whereas a missing due date stays empty.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    n.docDate = core::Time::from_unix_nano(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  }
  n.dueDate = readTime(req.dueDate, "invalidDueDate");
  std::string cls = trimmed(req.invoiceClassification);
  if (cls.empty()) cls = "Simplified";
  if (cls != "Standard" && cls != "Simplified") fail(codes::kInvalidInvoiceClassification);
  n.invoiceClassification = cls;

  // The customer is optional. When one is given, typed name, phones and address stay, and blanks
  // are filled from the account.
  if (positive(req.customerId)) {
    n.customerID = validateSalesCustomer(ctx, tx, req.customerId);
    std::optional<db::Row> party;
    try {
      party = liveRow(ctx, tx, "account",
                      "\"accountTxt\", \"accountPhone1\", \"accountPhone2\", \"accountAddress\", "
                      "\"accountAccountCardId\"",
                      *req.customerId);
    } catch (const std::exception&) {
      // Whatever goes wrong while reading the account, the caller sees an invalid customer.
      fail(codes::kInvalidCustomer);
    }
    if (!party) fail(codes::kInvalidCustomer);
    if (n.customerTxt.empty()) n.customerTxt = col(*party, "accountTxt");
    if (n.customerPhone1.empty()) n.customerPhone1 = col(*party, "accountPhone1");
    if (n.customerPhone2.empty()) n.customerPhone2 = col(*party, "accountPhone2");
    if (n.customerAddress.empty()) n.customerAddress = col(*party, "accountAddress");
    // applySalesInvoiceAccounting needs this card to debit a credit total. An account without one
    // is still accepted here.
    if (auto card = party->opt_int64("accountAccountCardId"); card && *card > 0) n.customerAccountCardID = card;
  }

  if (!positive(req.branchId)) fail(codes::kBranchRequired);
  n.branchID = handler::validateBranchRef(ctx, tx, req.branchId);
  if (positive(req.posCashSessionId)) {
    n.posCashSessionID =
        org::validateLiveReference(ctx, tx, "posCashSession", req.posCashSessionId, "invalidPosCashSession");
    // A register's session sells for its own branch only.
    auto owner =
        tx.query_row(ctx, "SELECT \"posCashSessionBranchId\" FROM \"posCashSession\" WHERE \"posCashSessionId\" = ?",
                     {*n.posCashSessionID});
    // A session whose branch is NULL or 0 is not held to this rule.
    if (owner && !owner->is_null(0) && owner->get_int64(0) > 0 && owner->get_int64(0) != n.branchID.value_or(0)) {
      throw core::Error::refusal(codes::kBranchScopeMismatch);
    }
  }
  n.warehouseID = handler::validateWarehouseRef(ctx, tx, req.warehouseId);
  if (!positive(req.currencyId)) fail(codes::kCurrencyRequired);
  n.currencyID = org::validateBranchCurrency(ctx, tx, req.currencyId);
  // An absent rate means 1, but a typed zero or negative rate is refused, unlike a line's
  // conversion rate, which falls back to 1.
  n.exchangeRate = req.exchangeRate ? *req.exchangeRate : kOne;
  if (!(n.exchangeRate > Decimal())) fail(codes::kInvalidExchangeRate);
  n.taxInclusive = req.taxInclusive.value_or(false);

  n.costCenterID = stock::validateWarehouseCostCenter(ctx, tx, req.costCenterId);
  n.buildingID = org::validateBuildingReference(ctx, tx, req.buildingId);
  n.departmentID = org::validateDepartmentReference(ctx, tx, req.departmentId);
  if (positive(req.diningTableId)) {
    n.diningTableID = org::validateLiveReference(ctx, tx, "diningTable", req.diningTableId, "invalidDiningTable");
  }
  // Takes the validated table, so the dining table has to be resolved before this call.
  n.fulfillmentMode = pos::validateFulfillmentWrite(req.fulfillmentMode, n.profileCode, n.diningTableID, "Immediate");
  // Zero guests is a valid value and is kept apart from "not given".
  if (req.guests) {
    if (*req.guests < 0) fail(codes::kInvalidGuests);
    n.guests = req.guests;
  }
  if (positive(req.workShiftId)) {
    n.workShiftID = org::validateLiveReference(ctx, tx, "workShift", req.workShiftId, "invalidWorkShift");
  }

  if (req.lines.empty()) fail(codes::kLinesRequired);
  const int64_t headerWarehouse = req.warehouseId.value_or(0);
  // Has to run before the loop, so that the rows are already in the memo when the lines ask for
  // them.
  memoLineMasters(ctx, tx, req.lines, headerWarehouse);
  for (size_t i = 0; i < req.lines.size(); ++i) {
    n.lines.push_back(normalizeSalesInvoiceLine(ctx, tx, req.lines[i], i, n.taxInclusive, headerWarehouse));
  }
  for (const auto& l : n.lines) {
    // The subtotal is quantity times price before any discount, rounded line by line so that it
    // matches the sum of the rounded lines.
    n.subtotal += (l.write.qty * l.write.unitPrice).rounded();
    n.discountTotal += l.discountAmount;
    n.taxTotal += l.lineTax;
    n.netTotal += l.lineTotal;
  }
  Decimal discount =
      req.invoiceDiscountAmount && *req.invoiceDiscountAmount > Decimal() ? *req.invoiceDiscountAmount : Decimal();
  // The cap keeps the net from falling below zero. If the lines already add up to a negative net,
  // the cap makes the discount negative and the next test drops it.
  if (discount > n.netTotal) discount = n.netTotal;
  if (discount > Decimal()) {
    // The discount carries its share of tax. With a net of 115 including 15 tax, a discount of
    // 11.50 holds 1.50 of tax, leaving tax 13.50 and net 103.50. The journal entry later derives
    // its tax reduction from this lowered tax total.
    const Decimal share = n.netTotal > kTiny ? mulDiv(discount, n.taxTotal, n.netTotal) : Decimal();
    n.discountTotal += discount;
    n.taxTotal -= std::min(n.taxTotal, share);
    n.netTotal -= discount;
  }

  const int64_t branch = n.branchID.value_or(0);
  for (size_t i = 0; i < req.payLines.size(); ++i) {
    n.payLines.push_back(normalizeSalesInvoicePayLine(ctx, tx, req.payLines[i], i, branch));
  }
  // Splits the tenders into credit and paid, in invoice currency.
  for (const auto& p : n.payLines) (p.isCredit ? n.creditTotal : n.paidTotal) += p.write.amount;
  // Totals sent with the request replace the summed ones. Change is not worked out from the
  // tenders; it is 0 unless sent.
  if (req.paidTotal) n.paidTotal = *req.paidTotal;
  if (req.creditTotal) n.creditTotal = *req.creditTotal;
  n.changeTotal = req.changeTotal ? *req.changeTotal : Decimal();
  return n;
}

}  // namespace

SalesInvoiceNorm normalizeSalesInvoiceWrite(const core::Context& ctx, const db::Querier& q,
                                            const SalesInvoiceWriteRequest& req, int64_t /*editedID*/,
                                            bool /*isCreate*/) {
  // Inside a caller's transaction the checks run there, so they see its uncommitted rows.
  // Otherwise one read-only transaction spans all the reads.
  if (q.tx()) return normalizeInTx(ctx, *q.tx(), req);
  db::Tx tx = q.db()->begin(ctx, db::TxOptions::read_only());
  SalesInvoiceNorm n = normalizeInTx(ctx, tx, req);
  tx.commit();
  return n;
}

}  // namespace qorvan::sales
