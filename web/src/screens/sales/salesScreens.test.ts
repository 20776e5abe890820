import { describe, expect, it } from "vitest";
import { ar, en } from "../../i18n/messages";
import { SALES_CODES } from "../../i18n/salesScreenMessages";
import { screenMessageKey } from "../ListScreen";
import { screenEntry } from "../registry";

// What the server answers on the sales invoice routes (the codes its write
// pipeline passes to the client unchanged, then the route's own), the quote
// and order routes, the invoice of an order and the sales catalogue.
const INVOICE_CODES = `amountAboveMax amountBelowMin bankAccountNotActive bankAccountRequired bankCardTypeRequired
beneficiaryRequired bomCycleDetected branchRequired cardTypeRequired cashSessionClosed concurrentModification
consumptionSourceRequired creditLimitExceeded currencyRequired customerAccountRequired customerRequired
deliveryFeeBelowMin deviceKeyRequired deviceKeyTooLong discountExceedsCashierMax documentLocked
einvoiceStageRejected fulfillmentProfileMismatch fulfillmentTableConflict giftCardCodeRequired heldConflict
insufficientStock invalidAmount invalidBankAccount invalidBankCardType invalidCustomer invalidDate
invalidDeliveryZone invalidDiningTable invalidExchangeRate invalidFulfillment invalidGuests
invalidInventoryConsumptionPolicy invalidItem invalidLine invalidLineKind invalidMedicalOperation invalidPayLine
invalidPaymentMethod invalidPosCashSession invalidQty invalidRoom invalidService invalidStatus invalidTax
invalidWarehouse invalidWorkShift inventoryAccountRequired itemNotSellable itemRequired journalAmountRequired
journalUnbalanced kitchenFireRequired linesRequired manualChargeTxtRequired medicalOperationRequired
negativeNotAllowed notFound payLinesRequired paymentGlRequired paymentMethodBranchMismatch paymentMethodInactive
paymentMethodNotForSales paymentMethodRequired paymentMismatch paymentTotalMismatch revenueAccountRequired
roomRequired serviceRequired sourceAccountRequired sourceBankAccountRequired taxAccountRequired
usePostOrCancelEndpoint voucherCodeRequired walletCodeRequired warehouseBranchMismatch warehouseRequired
invalidDueDate invalidInvoiceClassification invalidBranch invalidCurrency invalidCostCenter invalidBuilding
invalidDepartment invalidConversionRate invalidDiscountPercent discountExceedsGross invalidDateFrom invalidDateTo
allTooLarge installmentCountOutOfRange installmentFirstDueRequired installmentPeriodOutOfRange
installmentPeriodRequired installmentRequiresCredit invalidInstallmentFirstDue eInvoiceBlocksUnpost walletBlocksUnpost
hasReceiptAllocations hasSalesReturns hasSalesDebitNotes deliveryInProgress`;
const COMMERCIAL_CODES = "invalidId customerRequired invalidItemUnit linesRequired documentLocked cannotDeleteLocked notFound allTooLarge";
const FROM_ORDER_CODES = "alreadyInvoiced salesOrderNotConfirmed customerRequired branchRequired warehouseRequired currencyRequired linesRequired notFound";
const CATALOG_CODES = "allTooLarge barcodeRequired barcodeNotFound barcodeAmbiguous itemNotSellable";

describe("sales screens", () => {
  const codes = [...new Set([INVOICE_CODES, COMMERCIAL_CODES, FROM_ORDER_CODES, CATALOG_CODES].join(" ").split(/\s+/)), "invalid id", "invalid request body"];
  it.each(codes)("%s has its own Arabic and English text", (code) => {
    const key = screenMessageKey(code, SALES_CODES);
    expect(key).toBe(`sales.err.${code}`);
    expect(ar[key]).toMatch(/[\u0600-\u06FF]/);
    expect(en[key]).toMatch(/^[A-Z]/);
    expect(en[key]).not.toBe(ar[key]);
  });

  it("keeps the common texts for database failures", () => {
    expect(screenMessageKey("dataError", SALES_CODES)).toBe("toast.dataError");
    expect(screenMessageKey("recordLocked", SALES_CODES)).toBe("error.recordLocked");
  });

  it.each([
    ["sales-invoice-list", "SalesInvoicesPage", "sales-invoice-list", false],
    ["sales-invoice-new", "SalesInvoicesPage", "sales-invoice-list", true],
    ["sales-quote-list", "SalesQuotesPage", "sales-quote-list", false],
    ["sales-order-list", "SalesOrdersPage", "sales-order-list", false],
  ])("%s opens %s", (id, page, entry, startNew) => {
    expect(screenEntry(id)).toMatchObject({ page, entry, startNew });
  });
});
