#include "core/apierr.hpp"

#include <nlohmann/json.hpp>

#include <array>

#include "core/error.hpp"
#include "core/fault.hpp"
#include "core/text.hpp"

namespace qorvan::core::apierr {
namespace {

constexpr const char* kDataError = "dataError";
constexpr const char* kRecordLocked = "recordLocked";
constexpr const char* kRequestTimeout = "requestTimeout";
constexpr size_t kMaxPlainBytes = 160;

constexpr std::array<std::string_view, 8> kReservedNonBusinessCodes = {"sql",     "error",   "failed", "invalid",
                                                                       "unknown", "timeout", "panic",  "time"};

constexpr std::array<std::string_view, 3> kPhraseAllowList = {"invalid session", "not signed in", "session expired"};

constexpr std::array<std::string_view, 19> kTechnicalNeedles = {"sql error",
                                                                "dynamic sql",
                                                                "arithmetic exception",
                                                                "numeric overflow",
                                                                "string truncation",
                                                                "numeric value is out of range",
                                                                "out of range",
                                                                "gdscode",
                                                                "sqlcode",
                                                                "firebird",
                                                                "isc_",
                                                                "panic:",
                                                                "runtime error",
                                                                "missing location in call to date",
                                                                "pq:",
                                                                "driver:",
                                                                "sqlstate",
                                                                "ora-",
                                                                "-303"};

template <size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& set) {
  for (auto v : set) {
    if (s == v) return true;
  }
  return false;
}

bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }

// ^[a-zA-Z][a-zA-Z0-9]*$
bool business_code(std::string_view s) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (s.empty() || !letter(s[0])) return false;
  for (char c : s.substr(1)) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

bool reserved(std::string_view segment) {
  return one_of(text::to_lower(text::trim_space(segment)), kReservedNonBusinessCodes);
}

bool technical(std::string_view trimmed, std::string_view lower) {
  if (contains(trimmed, "\n")) return true;
  if (trimmed.size() > kMaxPlainBytes) return true;
  for (auto n : kTechnicalNeedles) {
    if (contains(lower, n)) return true;
  }
  return false;
}

std::string trailing_business_code(std::string_view s) {
  // Segments between colons, last first; empty segments count.
  size_t end = s.size();
  for (;;) {
    size_t colon = end == 0 ? std::string_view::npos : s.rfind(':', end - 1);
    size_t start = colon == std::string_view::npos ? 0 : colon + 1;
    std::string_view seg = text::trim_space(s.substr(start, end - start));
    if (business_code(seg) && !reserved(seg)) return std::string(seg);
    if (colon == std::string_view::npos) return {};
    end = colon;
  }
}

std::string error_text(const std::exception* err) { return err->what(); }

enum class Fault { None, Failure, Data, Locked };

Fault faultOf(const std::exception& err) {
  const StoreFault* f = find_store_fault(err);
  if (!f) return Fault::None;
  switch (f->fault_kind()) {
    case StoreFault::Kind::Data:
      return Fault::Data;
    case StoreFault::Kind::Locked:
      return Fault::Locked;
    default:
      return Fault::Failure;
  }
}

}  // namespace

std::string Sanitize(std::string_view msg) {
  std::string_view t = text::trim_space(msg);
  if (t.empty() || t == kDataError) return kDataError;
  std::string lower = text::to_lower(t);
  if (lower == "eof" || lower == "unexpected eof") return kDataError;
  if (one_of(lower, kPhraseAllowList)) return std::string(t);
  if (contains(lower, "lock conflict") || contains(lower, "deadlock") ||
      contains(lower, "update conflicts with concurrent update")) {
    return kRecordLocked;
  }
  if (contains(lower, "operation was cancelled") || contains(lower, "context deadline exceeded")) {
    return kRequestTimeout;
  }
  if (technical(t, lower)) return kDataError;
  std::string code = trailing_business_code(t);
  if (!code.empty() && code != kDataError) return code;
  return kDataError;
}

std::string ClientMessage(const std::exception* err) {
  if (!err) return kDataError;
  switch (faultOf(*err)) {
    case Fault::Data:
      return kDataError;
    case Fault::Locked:
      return kRecordLocked;
    default:
      return Sanitize(error_text(err));
  }
}

std::string TechnicalDetail(const std::exception* err) {
  if (!err) return {};
  // The engine's text, its statement and the files it names stay in the
  // server's log.
  if (const StoreFault* f = find_store_fault(*err))
    return f->fault_kind() == StoreFault::Kind::Failure ? f->fault_detail() : std::string();
  std::string raw = error_text(err);
  std::string_view t = text::trim_space(raw);
  if (t.empty() || t == kDataError) return {};
  std::string client = ClientMessage(err);
  if (client == kDataError || client != t) return std::string(t);
  return {};
}

nlohmann::json ErrorJSON(const std::exception* err) { return ErrorJSONExtra(err, nullptr); }

nlohmann::json ErrorJSONExtra(const std::exception* err, const nlohmann::json* extra) {
  nlohmann::json out = nlohmann::json::object();
  out["status"] = "error";
  if (err) {
    out["message"] = ClientMessage(err);
    std::string detail = TechnicalDetail(err);
    if (!detail.empty()) out["technicalDetail"] = std::move(detail);
  } else {
    out["message"] = kDataError;
  }
  if (extra && extra->is_object()) {
    for (auto it = extra->begin(); it != extra->end(); ++it) out[it.key()] = it.value();
  }
  return out;
}

namespace {

struct CodeStatus {
  std::string_view code;
  int status;
};
// Codes that answer other than 500. A deadline stays 500 ("requestTimeout"),
// whatever status the error carries.
constexpr CodeStatus kCodeStatus[] = {
    {"codeExists", 400},
    {"invalidType", 400},
    {kRecordLocked, 409},
    // user administration and the reference checks it shares
    {"forbiddenOperation", 403},
    {"notFound", 404},
    {"usernameExists", 409},
    {"usernameRequired", 400},
    {"usernameInvalid", 400},
    {"usernameTooLong", 400},
    {"passwordRequired", 400},
    {"passwordTooLong", 400},
    {"invalidRole", 400},
    {"invalidPermission", 400},
    {"invalidBranch", 400},
    {"invalidDepartment", 400},
    {"invalidEmployee", 400},
    {"invalidTechnicianWarehouse", 400},
    {"technicianWarehouseBranchMismatch", 400},
    // role menus and role links
    {"roleIdRequired", 400},
    {"invalidId", 400},
    {"invalidBody", 400},
    // organisation: taxes, work shifts, files and images
    {"nameRequired", 400},
    {"nameExists", 409},
    {"invalidAccountCard", 400},
    {"invalidShiftTimes", 400},
    // delivery zones and departments
    {"txtRequired", 400},
    {"negativeNotAllowed", 400},
    {"invalidParentId", 400},
    {"invalidQueueLetter", 400},
    {"queueLetterExists", 409},
    {"invalidImage", 400},
    {"invalidKeeper", 400},
    {"invalidWarehouse", 400},
    // a branch's base currency
    {"branchRequired", 400},
    {"branchNotFound", 400},
    {"branchCurrencyRequired", 400},
    // text masters, roles and permission profiles
    {"nameTooLong", 400},
    {"permissionTokensRequired", 400},
    {"deleteBlocked", 409},
    // texts of an upload without its part: answered "dataError" with the text
    // as technical detail
    {"multipart field file required", 400},
    {"multipart field file or image/* body required", 400},
    // cost centres and the chart of accounts; their "codeExists" is a 409
    // refusal of their own
    {"hasChildren", 409},
    {"invalidParent", 400},
    {"invalidMainParent", 400},
    {"invalidEndParent", 400},
    {"invalidCostCenter", 400},
    {"invalidCurrencyCommitment", 400},
    {"invalidCurrency", 400},
    {"invalidCurrencyRate", 400},
    {"invalidTax", 400},
    // the item catalogue
    {"invalidDrugLookup", 400},
    {"invalid itemId", 400},
    {"invalidGroup", 400},
    {"invalidCompany", 400},
    {"barcodeExists", 409},
    {"barcodeRequired", 400},
    {"barcodeNotFound", 404},
    {"barcodeAmbiguous", 400},
    {"itemNotFound", 404},
    {"unitRequired", 400},
    {"invalidConversionRate", 400},
    {"primaryUnitDeleteBlocked", 409},
    {"invalidUnit", 400},
    {"primaryBarcodeDeleteBlocked", 409},
    {"warehouseRequired", 400},
    // stock documents
    {"alreadyPosted", 400},
    {"kindRequired", 400},
    {"warehousesMustDiffer", 400},
    {"freightAccountsRequired", 400},
    {"materialRequestNotPending", 400},
    {"invalidDateFrom", 400},
    {"invalidDateTo", 400},
    {"primaryWarehouseDeleteBlocked", 409},
    {"materialItemRequired", 400},
    {"materialSelfNotAllowed", 400},
    {"invalidMaterialItem", 400},
    {"materialUnitRequired", 400},
    {"invalidMaterialUnit", 400},
    {"invalidMaterialQuantity", 400},
    {"drugIngredientRequired", 400},
    // branches
    {"invalidDate", 400},
    {"invalidCountry", 400},
    {"invalidChequeDesign", 400},
    {"invalidBank", 400},
    {"invalidStatus", 400},
    {"invalidFormType", 400},
    {"invalidCommGl", 400},
    {"invalidTaxGl", 400},
    // payment methods and the collection rule
    {"invalidBankAccount", 400},
    {"invalidCardType", 400},
    {"bankAccountRequired", 400},
    {"accountCardRequired", 400},
    {"cardTypeRequired", 400},
    {"paymentMethodRequired", 400},
    {"invalidPaymentMethod", 400},
    {"sourceAccountRequired", 400},
    {"beneficiaryRequired", 400},
    {"walletCodeRequired", 400},
    {"invalidCertificatePath", 400},
    {"fieldSecretTooLong", 400},
    {"managedAccountCard", 409},
    {"invalidAccountCardParent", 400},
    {"parentMustBeAggregate", 400},
    {"accountCardMustBeDetail", 400},
    {"openingBalanceCardMissing", 400},
    // the ledger reports
    {"accountCardNotFound", 400},
    // parties: their type, barcodes, opening balance and delete checks
    {"typeRequired", 400},
    {"barcodeExists", 409},
    {"invalidOpeningBalanceSide", 400},
    {"parentAccountCardRequired", 400},
    {"accountCardRequired", 400},
    {"openingBalanceAlreadyPosted", 400},
    {"accountInUsePosted", 409},
    {"accountInUseJournal", 409},
    // a party's documents and bank details
    {"accountNotFound", 404},
    {"invalidFile", 400},
    {"invalidCategory", 400},
    {"invalidSource", 400},
    // the journal writer: entries that do not balance, postings without a card
    {"journalUnbalanced", 400},
    {"journalAccountRequired", 400},
    // manual journals: the header currency, the lines, the number and the state
    {"currencyRequired", 400},
    {"invalidExchangeRate", 400},
    {"invalidAmount", 400},
    {"lineBothSides", 400},
    {"linesRequired", 400},
    {"currencyMismatch", 400},
    {"documentNoExists", 400},
    {"documentLocked", 400},
    {"cannotDeletePosted", 400},
    // sales invoices: fulfilment, the store, the row lock and installments
    {"invalidFulfillment", 400},
    {"fulfillmentProfileMismatch", 400},
    {"fulfillmentTableConflict", 400},
    {"invalidLine", 400},
    {"invalidPayLine", 400},
    {"concurrentModification", 409},
    {"installmentPeriodRequired", 400},
    {"installmentFirstDueRequired", 400},
    {"invalidInstallmentFirstDue", 400},
    {"installmentCountOutOfRange", 400},
    {"installmentPeriodOutOfRange", 400},
    {"installmentRequiresCredit", 400},
    // installment payments
    {"alreadyPaid", 400},
    {"invalidPartialAmount", 400},
    {"collectSyncFailed", 500},
    // sales returns and debit notes: the original invoice, totals and the quantity rule
    {"invalidSalesInvoice", 400},
    {"sourceInvoiceNotPosted", 400},
    {"customerMismatch", 400},
    {"invalidTotal", 400},
    {"qtyExceedsRemaining", 400},
    // sales invoice posting: its journal, the e-invoice stage and the pre-post checks
    {"customerAccountRequired", 400},
    {"taxAccountRequired", 400},
    {"revenueAccountRequired", 400},
    {"inventoryAccountRequired", 400},
    {"journalAmountRequired", 400},
    {"einvoiceStageRejected", 400},
    // e-invoice retry of one posted document
    {"invoiceNotPosted", 409},
    {"documentNotPosted", 409},
    {"eInvoiceNotRetryable", 409},
    {"cashSessionClosed", 400},
    {"creditLimitExceeded", 400},
    {"paymentTotalMismatch", 400},
    {"payLinesRequired", 400},
    {"warehouseBranchMismatch", 400},
    {"discountExceedsCashierMax", 400},
    {"kitchenFireRequired", 400},
    // stored value on post: the tender tags, the gift card and the balances
    {"giftCardCodeRequired", 400},
    {"giftCardNotFound", 404},
    {"giftCardInactive", 409},
    {"insufficientBalance", 409},
    {"storeCreditAccountRequired", 400},
    {"loyaltyAccountRequired", 400},
    // coupons: voucher tenders and the invoice's coupon
    {"voucherCodeRequired", 400},
    {"codeRequired", 400},
    {"couponNotFound", 404},
    {"couponInactive", 409},
    {"couponConflict", 409},
    // sales invoice writes: normalisation, lines and tenders
    {"usePostOrCancelEndpoint", 400},
    {"invalidInvoiceClassification", 400},
    {"customerRequired", 400},
    {"invalidCustomer", 400},
    {"invalidPosCashSession", 400},
    {"invalidDiningTable", 400},
    {"invalidGuests", 400},
    {"invalidWorkShift", 400},
    {"invalidLineKind", 400},
    {"itemRequired", 400},
    {"itemNotSellable", 400},
    {"serviceRequired", 400},
    {"invalidService", 400},
    {"roomRequired", 400},
    {"invalidRoom", 400},
    {"invalidDeliveryZone", 400},
    {"manualChargeTxtRequired", 400},
    {"medicalOperationRequired", 400},
    {"invalidMedicalOperation", 400},
    {"paymentMethodInactive", 400},
    {"paymentMethodNotForSales", 400},
    {"paymentMethodBranchMismatch", 400},
    {"amountBelowMin", 400},
    {"amountAboveMax", 400},
    {"bankAccountNotActive", 400},
    {"paymentGlRequired", 400},
    {"invalidBankCardType", 400},
    // deliveries of invoices and their moves
    {"deliveryFeeBelowMin", 400},
    {"notDeliveryInvoice", 400},
    {"deliveryPaymentRequired", 409},
    // held point-of-sale invoices
    {"deviceKeyRequired", 400},
    {"deviceKeyTooLong", 400},
    {"heldConflict", 409},
    {"supervisorRequired", 403},
    // point-of-sale branch settings and cash register sessions
    {"settingsRequired", 400},
    {"invalidProfile", 400},
    {"bankAccountIdRequired", 400},
    {"workShiftIdRequired", 400},
    {"warehouseIdRequired", 400},
    {"invalidOpeningBalance", 400},
    {"registerNotFound", 400},
    {"registerNotTreasury", 400},
    {"registerOpenOtherShift", 409},
    {"registerInUse", 409},
    {"registerNotOpen", 409},
    {"registerAlreadyClosed", 409},
    {"invalidMovementType", 400},
    {"targetRegisterRequired", 400},
    {"targetRegisterInvalid", 400},
    {"noteRequired", 400},
    {"registerGLAccountRequired", 400},
    {"depositClearingAccountRequired", 400},
    {"targetRegisterGLAccountRequired", 400},
    {"withdrawalDestinationAccountRequired", 400},
    {"transferTargetSessionRequired", 409},
    {"invalidCountedBalance", 400},
    {"cashVarianceAccountRequired", 400},
    // routes of the installation's database for a client on this machine
    {"localClientOnly", 403},
    // the database backup routes: an embedded session only; one restore at a time
    {"embeddedHostOnly", 403},
    {"restorePending", 409},
    // the set-up wizard's folder probe and database creation
    {"setup.onboardingLocalOnly", 403},
    {"setup.setupModeOnly", 409},
    {"setup.folderOutsideInstall", 400},
    {"setup.serverNotLocal", 400},
    // onboarding and the first run
    {"setup.companyRequired", 400},
    {"setup.countryRequired", 400},
    {"setup.currencyRequired", 400},
    {"setup.activityRequired", 400},
    {"country.notFound", 400},
    {"setup.onboardingTokenInvalid", 403},
    {"setup.onboardingAlreadyComplete", 409},
    {"setup.firstRunAlreadyComplete", 409},
    {"setup.firstRunBootstrapIncomplete", 409},
    {"setup.onboardingNotComplete", 409},
    // installation settings: the activity and the pool limits in install.json
    {"invalidSystemActivity", 400},
    {"poolOutOfRange", 400},
    {"poolIdleExceedsOpen", 400},
    {"poolHostOnly", 403},
    {"installManifestNotFound", 400},
    // stock postings and the consumption of a sold line
    {"insufficientStock", 400},
    {"invalidQty", 400},
    {"invalidItem", 400},
    {"bomCycleDetected", 400},
    {"invalidInventoryConsumptionPolicy", 400},
    // purchase orders and invoices: entry, numbers, lines and their state
    {"invalidStatusTransition", 400},
    {"usePostEndpoint", 400},
    // receipt and payment vouchers: pay lines, allocations, the whole write
    {"cashRequiresTreasury", 400},
    {"nonCashRequiresBankAccount", 400},
    {"paymentMethodCreditRejected", 400},
    {"bankAccountBranchMismatch", 400},
    {"bankMismatch", 400},
    {"invalidBeneficiary", 400},
    {"beneficiaryInactive", 400},
    {"invalidChequeDate", 400},
    {"allocLinesRequired", 400},
    {"paymentAllocationMismatch", 400},
    {"duplicateInvoiceAllocation", 400},
    {"beneficiaryCustomerMismatch", 400},
    {"beneficiaryVendorMismatch", 400},
    {"salesInvoiceRequired", 400},
    {"purchaseInvoiceRequired", 400},
    {"invalidPurchaseInvoice", 400},
    {"vendorMismatch", 400},
    {"invoiceFullyPaid", 400},
    {"amountExceedsOpenBalance", 400},
    {"invalidAllocLine", 400},
    // voucher posting
    {"invalidBankIn", 400},
    {"sourceGlRequired", 400},
    {"commissionGlRequired", 400},
    {"commissionTaxGlRequired", 400},
    {"invalidExpectedDeliveryDate", 400},
    {"invalidSupplierInvoiceDate", 400},
    {"invalidReceivedDate", 400},
    {"invalidDueDate", 400},
    {"vendorRequired", 400},
    {"invalidVendor", 400},
    {"invalidDocType", 400},
    {"invalidInvoiceType", 400},
    {"supplierInvoiceNoExists", 400},
    {"invalidBuilding", 400},
    {"invalidPurchaseOrder", 400},
    {"purchaseOrderNotConfirmed", 400},
    {"noRemainingQty", 400},
    {"itemNotPurchasable", 400},
    {"itemTxtRequired", 400},
    {"invalidItemUnit", 400},
    {"unitMismatch", 400},
    {"invalidExpiryDate", 400},
    {"invalidProductionDate", 400},
    {"productionDateRequired", 400},
    {"expiryDateRequired", 400},
    {"invalidShelfLifeDates", 400},
    {"invalidDiscountPercent", 400},
    {"discountExceedsGross", 400},
    // purchase invoice posting: its checks, the order quantities and the journal
    {"supplierInvoiceNoRequired", 400},
    {"invalidPurchaseOrderLine", 400},
    {"purchaseOrderLineMismatch", 400},
    {"qtyExceedsPurchaseOrder", 400},
    {"vendorAccountRequired", 400},
    // sales quotes and orders, and the invoice of an order
    {"cannotDeleteLocked", 400},
    {"alreadyInvoiced", 400},
    {"salesOrderNotConfirmed", 400},
    // purchase returns: entry against a posted invoice, and their posting
    {"invalidCreditNoteType", 400},
    {"invalidCreditNoteDate", 400},
    {"creditNoteNoExists", 400},
    {"invalidPurchaseInvoiceLine", 400},
    {"duplicatePurchaseInvoiceLine", 400},
    {"creditNoteNoRequired", 400},
    {"creditNoteDateRequired", 400},
    {"creditNoteReasonRequired", 400},
    // deliveries and cash on delivery
    {"staleDeliveryStatus", 409},
    {"invalidDriver", 400},
    {"invalidScheduledAt", 400},
    {"invalidCodStatus", 400},
    {"codExpectedRequired", 400},
    {"codClearingAccountRequired", 400},
    {"paymentMethodCreditNotAllowed", 400},
    // taking posted documents back to "Draft"
    {"notPosted", 400},
    {"freightJournalBlocksUnpost", 400},
    {"materialRequestBlocksUnpost", 400},
};

}  // namespace

int StatusOfCode(std::string_view code) {
  for (const auto& c : kCodeStatus) {
    if (c.code == code) return c.status;
  }
  return 500;
}

int StatusOf(const std::exception& err) {
  const auto* e = dynamic_cast<const Error*>(&err);
  if (!e) return 500;
  // Work that ran out of its time answers the one status of a time-out,
  // whichever layer noticed it and however a handler wrapped it.
  if (e->code() == kRequestTimeout || ClientMessage(&err) == kRequestTimeout) return 500;
  if (auto s = e->status()) return *s;
  if (!e->code().empty()) return StatusOfCode(e->code());
  switch (faultOf(err)) {
    case Fault::Data:
      return 400;
    case Fault::Locked:
      return StatusOfCode(kRecordLocked);
    default:
      return 500;
  }
}

nlohmann::json ReplyOf(const std::exception& err) {
  const auto* e = dynamic_cast<const Error*>(&err);
  if (!e || !e->is_brief()) return ErrorJSON(&err);
  std::string message = e->code().empty() ? ClientMessage(&err) : e->code();
  nlohmann::json out{{"status", "error"}, {"message", std::move(message)}};
  if (!e->detail().empty()) out["detail"] = e->detail();
  return out;
}

}  // namespace qorvan::core::apierr
