import { t } from "../i18n/translate";

// The documents a journal entry comes from, as the server names them, each
// shown through the client's text; an unknown kind shows as stored.
const KINDS = ["manual", "salesInvoice", "purchaseInvoice", "salesReturn", "purchaseReturn", "salesDebitNote", "receiptVoucher", "paymentVoucher", "openingBalance", "stockIssueReceipt", "stockTransfer", "stockAdjustment", "stockTake"];

export const sourceKindText = (stored: unknown): string => {
  const raw = String(stored ?? "").trim();
  const kind = KINDS.find((k) => k.toLowerCase() === raw.toLowerCase());
  return kind ? t(`journal.sourceKind.${kind}`) : raw;
};
