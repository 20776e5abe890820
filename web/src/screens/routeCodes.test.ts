import { describe, expect, it } from "vitest";
import { ar, en } from "../i18n/messages";
import { DOCUMENT_CODES } from "./partyChildTabs";
import { VOUCHER_CODES } from "../i18n/voucherScreenMessages";
import { screenMessageKey } from "./ListScreen";
import { BANK_ACCOUNT_CODES } from "./accounting/financePages";
import { BRANCH_CODES } from "./organization/orgPages";
import { JOURNAL_CODES } from "./accounting/journalPages";
import { PAYMENT_METHOD_CODES } from "./accounting/paymentMethodPages";
import { PURCHASE_CODES } from "./purchases/purchasePages";
import { RETURN_CODES } from "./purchases/purchaseReturnPages";
import { STOCK_DOC_CODES } from "./inventory/stockDocPages";
import { POS_CODES } from "../i18n/posScreenMessages";
import { PERMISSION_CODES } from "./system/permissionPages";
import { USER_CODES } from "./system/systemPages";
import { BOARD_CODES, CAMPAIGN_CODES, DINING_CODES } from "../i18n/opsPageMessages";
import { PHARMACY_CODES, SUPERVISOR_CODES, WALLET_CODES } from "../i18n/posCounterMessages";
import { POS_ORDER_CODES, POS_PRICING_CODES } from "../i18n/posOrderMessages";

// What the server answers on each screen's routes: the write and post
// rules, the pay-line rules the vouchers share with the sales tenders, and
// the readers of ids and bodies.
const READERS = "notFound invalid id invalid request body";
const SCREENS: [string, Record<string, string>, string][] = [
  [
    "vouchers",
    VOUCHER_CODES,
    `allocLinesRequired alreadyPaid amountAboveMax amountBelowMin amountExceedsOpenBalance bankAccountBranchMismatch
bankAccountNotActive bankMismatch beneficiaryInactive beneficiaryRequired beneficiaryCustomerMismatch
beneficiaryVendorMismatch branchRequired cardTypeRequired cashRequiresTreasury commissionGlRequired
commissionTaxGlRequired concurrentModification currencyMismatch currencyRequired customerAccountRequired
customerMismatch customerRequired documentLocked duplicateInvoiceAllocation invalidAmount invalidBankAccount
invalidBankCardType invalidBankIn invalidBeneficiary invalidBody invalidCurrency invalidExchangeRate invalidId
invalidPartialAmount invalidPaymentMethod invalidSalesInvoice invalidPurchaseInvoice invalidStatus invalidVendor
invalidCustomer invalidBranch invalidChequeDate invalidDate invoiceFullyPaid journalUnbalanced
nonCashRequiresBankAccount payLinesRequired paymentAllocationMismatch paymentMethodBranchMismatch
paymentMethodCreditRejected paymentMethodInactive paymentMethodRequired purchaseInvoiceRequired salesInvoiceRequired
sourceAccountRequired sourceGlRequired sourceInvoiceNotPosted usePostOrCancelEndpoint vendorAccountRequired
vendorMismatch vendorRequired`,
  ],
  [
    "purchase orders and invoices",
    PURCHASE_CODES,
    `branchRequired currencyRequired expiryDateRequired invalidBranch invalidCurrency invalidExchangeRate
invalidExpiryDate invalidInvoiceType invalidItem invalidItemUnit invalidPurchaseOrder invalidPurchaseOrderLine
invalidQty invalidShelfLifeDates invalidTax invalidVendor invalidWarehouse inventoryAccountRequired
itemNotPurchasable itemTxtRequired journalAmountRequired linesRequired noRemainingQty productionDateRequired
purchaseOrderLineMismatch purchaseOrderNotConfirmed qtyExceedsPurchaseOrder supplierInvoiceNoExists
supplierInvoiceNoRequired taxAccountRequired unitMismatch usePostEndpoint vendorAccountRequired vendorRequired
warehouseRequired concurrentModification documentLocked invalidLine invalidStatus invalidStatusTransition
journalUnbalanced negativeNotAllowed discountExceedsGross invalidConversionRate invalidDiscountPercent
hasPaymentAllocations hasPurchaseReturns insufficientStock`,
  ],
  [
    "purchase returns",
    RETURN_CODES,
    `creditNoteDateRequired creditNoteNoExists creditNoteNoRequired creditNoteReasonRequired currencyMismatch
currencyRequired insufficientStock invalidExchangeRate invalidItem invalidPurchaseInvoice invalidPurchaseInvoiceLine
purchaseInvoiceRequired qtyExceedsRemaining sourceInvoiceNotPosted vendorMismatch vendorRequired warehouseRequired
duplicatePurchaseInvoiceLine invalidCreditNoteType linesRequired documentLocked invalidLine invalidQty invalidStatus
invalidConversionRate`,
  ],
  [
    "journals",
    JOURNAL_CODES,
    `branchRequired currencyRequired invalidCurrency invalidExchangeRate currencyMismatch journalAccountRequired
invalidAccountCard invalidAmount lineBothSides linesRequired journalUnbalanced documentNoExists documentLocked
cannotDeletePosted recordLocked invalidId dataError`,
  ],
  [
    "stock documents",
    STOCK_DOC_CODES,
    `warehouseRequired linesRequired kindRequired alreadyPosted cannotDeletePosted recordLocked invalidId dataError
warehousesMustDiffer freightAccountsRequired invalidAmount materialRequestNotPending notPosted concurrentModification
freightJournalBlocksUnpost materialRequestBlocksUnpost`,
  ],
  [
    "bank accounts",
    BANK_ACCOUNT_CODES,
    `nameRequired nameExists invalidBank invalidBranch invalidCurrency invalidFormType invalidType invalidStatus
invalidAccountCard invalidCostCenter invalidTax invalidDate`,
  ],
  [
    "branches and their tax settings",
    BRANCH_CODES,
    `nameRequired nameExists codeExists invalidParent invalidKeeper invalidAccountCard invalidCostCenter
invalidWarehouse invalidCurrency invalidTax invalidCountry invalidDate fieldSecretTooLong fieldSecretKeyRequired
sellerNameTooLong vatNumberTooLong branchNotFound hasChildren`,
  ],
  [
    "payment methods",
    PAYMENT_METHOD_CODES,
    `nameRequired nameExists invalidType bankAccountRequired accountCardRequired cardTypeRequired invalidBranch
invalidAccountCard invalidCostCenter invalidCurrency invalidBank invalidBankAccount invalidCardType`,
  ],
  [
    "point of sale's register and drawer",
    POS_CODES,
    `bankAccountIdRequired workShiftIdRequired warehouseIdRequired deviceKeyRequired deviceKeyTooLong invalidProfile
invalidOpeningBalance invalidBody invalidId registerNotTreasury registerNotFound registerOpenOtherShift registerInUse
registerNotOpen registerAlreadyClosed supervisorRequired invalidMovementType invalidAmount noteRequired
targetRegisterRequired targetRegisterInvalid transferTargetSessionRequired targetRegisterGLAccountRequired
registerGLAccountRequired depositClearingAccountRequired withdrawalDestinationAccountRequired
cashVarianceAccountRequired invalidCountedBalance sessionBranchRequired settingsRequired recordLocked`,
  ],
  [
    "till's campaigns",
    CAMPAIGN_CODES,
    `codeRequired codeExists invalidCampaignKind invalidPercent invalidAmount invalidHour invalidQty invalidDate
invalidDateRange bxgyQtyRequired campaignScopeRequired invalidBody invalidId forbiddenOperation allTooLarge`,
  ],
  [
    "delivery board",
    BOARD_CODES,
    `sessionBranchRequired forbiddenOperation invalidId invalidBody invalidStatus invalidStatusTransition
deliveryPaymentRequired concurrentModification`,
  ],
  [
    "dining tables and floors",
    DINING_CODES,
    `sessionBranchRequired branchScopeMismatch invalidBody invalidId nameRequired nameExists codeExists invalidBranch
invalidZone invalidFloor branchMismatch invalidShape layoutOutOfRange tableHasOpenVisit floorHasTables allTooLarge`,
  ],
  [
    "till's gift cards, loyalty and store credit, and the posting's card tenders",
    WALLET_CODES,
    `invalidBody codeRequired giftCardNotFound giftCardInactive insufficientBalance accountIdRequired
giftCardCodeRequired recordLocked dataError`,
  ],
  [
    "till's pharmacy counter",
    PHARMACY_CODES,
    `invalidBody sessionIdRequired invalidStatus invalidId notFound itemIdRequired sessionBranchRequired
branchScopeMismatch forbiddenOperation dataError`,
  ],
  ["till's supervisor prompt", SUPERVISOR_CODES, `unauthorized invalidRequest username_and_password_are_required invalid_username_or_password supervisorRequired`],
  [
    "point of sale's open orders",
    POS_ORDER_CODES,
    `invalidBody sessionBranchRequired branchScopeMismatch sessionIdRequired invalidStatus invalidFulfillment
fulfillmentTableConflict fulfillmentVisitConflict invalidId notFound fromOrderIdRequired diningTableRequired checkClosed
tableNotFound tableInactive tableOccupied visitClosed visitNotFound orderIdsRequired cannotMergeSameOrder
tableNotMergeable documentLocked concurrentModification discardTargetRequired recordLocked`,
  ],
  [
    "point of sale's pricing and coupons",
    POS_PRICING_CODES,
    `invalidBody linesRequired invalidLineAmount codeRequired couponNotFound couponInactive invalidCouponKind
couponExclusiveConflict couponConflict`,
  ],
  ["generic text masters", {}, `nameRequired nameTooLong nameExists notFound forbiddenOperation recordLocked`],
  ["typed trees", {}, `nameRequired nameTooLong nameExists invalidParent hasChildren notFound`],
  ["roles' menus and permission profiles", PERMISSION_CODES, `nameRequired nameExists permissionTokensRequired deleteBlocked roleIdRequired invalidId forbiddenOperation`],
  [
    "users",
    USER_CODES,
    `usernameRequired usernameInvalid usernameTooLong usernameExists passwordRequired invalidBranch invalidRole
invalidPermission invalidDepartment invalidEmployee invalidTechnicianWarehouse technicianWarehouseBranchMismatch
forbiddenOperation`,
  ],
  ["attachments of invoices, returns and vouchers", DOCUMENT_CODES, `nameRequired invalidFile invalidDate invalidCategory invalidSource documentLocked filesDatabaseUnavailable`],
];

describe.each(SCREENS)("the %s screen", (_, own, codes) => {
  const all = [...new Set(`${codes} ${READERS}`.replace("invalid id", "invalid_id").replace("invalid request body", "invalid_request_body").split(/\s+/))].map((c) => c.replace(/_/g, " "));
  it.each(all)("has Arabic and English text for %s", (code) => {
    const key = screenMessageKey(code, own);
    expect(key).not.toBe("toast.dataError");
    expect(ar[key]).toMatch(/[\u0600-\u06FF]/);
    expect(en[key]).toMatch(/^[A-Z]/);
    expect(en[key]).not.toBe(ar[key]);
  });
});
