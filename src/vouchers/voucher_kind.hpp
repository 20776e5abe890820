#pragma once
// Receipt and payment vouchers are twins: one set of tables, reads, rules
// and routes, told once and run with the record of the kind at hand. Every
// name that differs between them is here; everything else is shared.
#include <string>
#include <string_view>

namespace qorvan::vouchers {

struct VoucherKind {
  std::string_view path;           // "/receipt-vouchers"
  std::string_view table;          // "receiptVoucher": the header table and the column prefix
  std::string_view party;          // "Customer": the payee's columns (receiptVoucherCustomerId, ...)
  std::string_view partyKey;       // "customer": JSON keys customerId, customerTxt, ..., query customerId
  std::string_view bankTotal;      // "BankInTotal": the column after the prefix
  std::string_view bankTotalKey;   // "bankInTotal"
  std::string_view invoiceColumn;  // "SalesInvoiceId": allocation column after <table>AllocLine
  std::string_view invoiceKey;     // "salesInvoiceId"
  std::string_view numberPrefix;   // "RV-"
  // The invoices allocations settle: table, its payee column and its
  // settleable total (the credit part of a sales invoice, the whole
  // purchase invoice).
  std::string_view invoiceTable, invoicePartyColumn, invoiceTotalColumn;
  // The posted returns taken off an invoice: table, total, invoice column.
  std::string_view returnTable, returnTotalColumn, returnInvoiceColumn;
  // The payee's codes.
  std::string_view partyRequired, invalidParty, beneficiaryMismatch;
  // The allocation's codes.
  std::string_view invoiceRequired, invalidInvoice, partyMismatch;
  // Money goes out (the payment voucher): a vendor's payee types, purchase
  // invoices, commissions added to what leaves the accounts, and allocation
  // lines without an invoice that mark a refund.
  bool paysOut;

  std::string col(std::string_view suffix) const { return std::string(table) + std::string(suffix); }
  std::string payLineTable() const { return col("PayLine"); }
  std::string allocLineTable() const { return col("AllocLine"); }
  std::string idColumn() const { return col("Id"); }
  std::string partyCol(std::string_view suffix) const { return col(party) + std::string(suffix); }
  std::string partyJSON(std::string_view suffix) const { return std::string(partyKey) + std::string(suffix); }
  std::string allocInvoiceColumn() const { return allocLineTable() + std::string(invoiceColumn); }
  std::string invoiceCol(std::string_view suffix) const { return std::string(invoiceTable) + std::string(suffix); }
};

inline constexpr VoucherKind kReceiptVoucher{
    .path = "/receipt-vouchers",
    .table = "receiptVoucher",
    .party = "Customer",
    .partyKey = "customer",
    .bankTotal = "BankInTotal",
    .bankTotalKey = "bankInTotal",
    .invoiceColumn = "SalesInvoiceId",
    .invoiceKey = "salesInvoiceId",
    .numberPrefix = "RV-",
    .invoiceTable = "salesInvoice",
    .invoicePartyColumn = "salesInvoiceCustomerId",
    .invoiceTotalColumn = "salesInvoiceCreditTotal",
    .returnTable = "salesReturn",
    .returnTotalColumn = "salesReturnNetTotal",
    .returnInvoiceColumn = "salesReturnOriginalSalesInvoiceId",
    .partyRequired = "customerRequired",
    .invalidParty = "invalidCustomer",
    .beneficiaryMismatch = "beneficiaryCustomerMismatch",
    .invoiceRequired = "salesInvoiceRequired",
    .invalidInvoice = "invalidSalesInvoice",
    .partyMismatch = "customerMismatch",
    .paysOut = false,
};

inline constexpr VoucherKind kPaymentVoucher{
    .path = "/payment-vouchers",
    .table = "paymentVoucher",
    .party = "Vendor",
    .partyKey = "vendor",
    .bankTotal = "BankOutTotal",
    .bankTotalKey = "bankOutTotal",
    .invoiceColumn = "PurchaseInvoiceId",
    .invoiceKey = "purchaseInvoiceId",
    .numberPrefix = "PV-",
    .invoiceTable = "purchaseInvoice",
    .invoicePartyColumn = "purchaseInvoiceVendorId",
    .invoiceTotalColumn = "purchaseInvoiceTotal",
    .returnTable = "purchaseReturn",
    .returnTotalColumn = "purchaseReturnTotal",
    .returnInvoiceColumn = "purchaseReturnPurchaseInvoiceId",
    .partyRequired = "vendorRequired",
    .invalidParty = "invalidVendor",
    .beneficiaryMismatch = "beneficiaryVendorMismatch",
    .invoiceRequired = "purchaseInvoiceRequired",
    .invalidInvoice = "invalidPurchaseInvoice",
    .partyMismatch = "vendorMismatch",
    .paysOut = true,
};

}  // namespace qorvan::vouchers
