// The codes of the print and report routes, as the screens that print tell them.
export const PRINT_CODES: Record<string, string> = {
  printerRequired: "print.err.printerRequired",
  printerNotFound: "print.err.printerNotFound",
  htmlRequired: "print.err.htmlRequired",
  htmlTooLarge: "print.err.htmlTooLarge",
  invalidSalesInvoiceId: "print.err.invalidSalesInvoiceId",
  branchMismatch: "print.err.branchMismatch",
  notFound: "print.err.notFound",
  reportEngineUnavailable: "reportEngine.unavailable",
  "config.table.rows is required": "reportEngine.noRows",
};
