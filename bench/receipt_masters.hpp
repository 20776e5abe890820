#pragma once
// What an in-process receipt voucher bench names, made straight in a fresh
// installation: a branch, a currency, a customer on the live detail card
// 900, a till on card 700 with its cash method, and posted credit invoices
// of the customer (each, when asked, in one open part of its whole amount).
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "sales/installments.hpp"
#include "sales/invoice_schema.hpp"
#include "support/detail_cards.hpp"
#include "support/signin_fixture.hpp"
#include "vouchers/voucher_records.hpp"

namespace qorvan::bench {

struct ReceiptMasters {
  testsupport::SignInInstall* inst = nullptr;
  int64_t branch = 0, currency = 0, customer = 0, cash = 0;
  int invoices = 0;

  explicit ReceiptMasters(testsupport::SignInInstall& in) : inst(&in) {
    vouchers::ensureReceiptVoucherSchema(in.ctx(), in.db());
    sales::ensureSalesInvoiceSchema(in.ctx(), in.db());
    sales::ensureSalesInstallmentSchema(in.ctx(), in.db());
    // Every journal line names a live detail card.
    testsupport::detailCards(in.ctx(), in.db(), {700, 900});
    branch = in.insertID("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Main') RETURNING \"branchId\"");
    currency = in.insertID(
        "INSERT INTO \"currency\" (\"currencyTxt\", \"currencyType\") VALUES ('Riyal', 0) RETURNING \"currencyId\"");
    customer = in.insertID(
        "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountAccountCardId\") VALUES ('Customer', 2, 900) "
        "RETURNING \"accountId\"");
    const int64_t box = in.insertID(
        "INSERT INTO \"bankAccount\" (\"bankAccountName\", \"bankAccountFormType\", \"bankAccountStatus\", "
        "\"bankAccountAccountCardGLId\") VALUES ('Till', 'صندوق مالية (خزنة)', 'نشط', 700) RETURNING \"bankAccountId\"");
    cash = in.insertID(
        "INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodType\", \"payMethodBankAccountId\", "
        "\"payMethodIsActive\") VALUES ('Cash', 'نقدي (Cash)', ?, TRUE) RETURNING \"payMethodId\"",
        {box});
  }

  // A new posted credit invoice of total, with one open part of it when
  // withPart.
  int64_t invoice(double total, bool withPart = false) {
    ++invoices;
    const int64_t id = inst->insertID(
        "INSERT INTO \"salesInvoice\" (\"salesInvoiceDocumentNo\", \"salesInvoiceCustomerId\", "
        "\"salesInvoiceCurrencyId\", \"salesInvoiceBranchId\", \"salesInvoiceStatus\", \"salesInvoiceCreditTotal\", "
        "\"salesInvoiceNetTotal\", \"salesInvoiceDate\") VALUES (?, ?, ?, ?, 'Posted', ?, ?, CURRENT_TIMESTAMP) "
        "RETURNING \"salesInvoiceId\"",
        {"SI-B" + std::to_string(invoices), customer, currency, branch, total, total});
    if (withPart) {
      inst->insertID(
          "INSERT INTO \"salesInstallment\" (\"salesInstallmentSalesInvoiceId\", \"salesInstallmentDueDate\", "
          "\"salesInstallmentAmount\", \"salesInstallmentPaidAmount\", \"salesInstallmentStatus\", "
          "\"salesInstallmentSortOrder\") VALUES (?, CURRENT_TIMESTAMP, ?, 0, 'Open', 1) RETURNING \"salesInstallmentId\"",
          {id, total});
    }
    return id;
  }

  // The create body of a receipt of amount in cash allocated to the invoice.
  std::string receiptBody(int64_t invoiceID, double amount) const {
    return nlohmann::json{{"customerId", customer},
                          {"branchId", branch},
                          {"currencyId", currency},
                          {"payLines", nlohmann::json::array({{{"paymentMethodId", cash}, {"amount", amount}}})},
                          {"allocationLines",
                           nlohmann::json::array({{{"salesInvoiceId", invoiceID}, {"amount", amount}}})}}
        .dump();
  }
};

}  // namespace qorvan::bench
