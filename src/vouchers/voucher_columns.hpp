/*
 * Ties each listed field of a voucher's pay and allocation lines to its database column, its SQL
 * type, its JSON key and its reading of NULL. The rows are constants shared by the voucher kinds:
 * they hold only the part of a name that does not depend on the kind. lineColumnName and
 * lineColumnKey complete a row for one VoucherKind, so code that walks the arrays should take
 * names from them and not from the raw fields, which may be "*".
 */
#pragma once
// The columns of the two line tables in table order, once for the schema,
// the reads and the writes. A suffix follows the line table's name
// ("receiptVoucherPayLine" + "Amount"); "*" stands for the kind's invoice
// column of an allocation.
#include <span>
#include <string>
#include <string_view>

#include "vouchers/voucher_kind.hpp"

namespace qorvan::vouchers::detail {

// How a column reads back: 0 for NULL, an id or null, '' for NULL, an
// amount 0 for NULL, a rate 1 for NULL, a whole number 0 for NULL, a time
// text "" for NULL.
enum class Read { Zero, OptId, Text, Money, Rate, Int, Time };

// The rows below fill this by position, and the three texts have the same type. Swapping suffix
// and json would still compile, though "BankId" and "bankId" differ only in the first letter's
// case.
struct LineColumn {
  std::string_view suffix, ddl, json;
  // Has to suit both the type and the default in ddl: a Money column defaults to 0 and a Rate
  // column to 1, the same values their NULLs read as.
  Read read;
};

// With the line table "receiptVoucherPayLine" the first row names the column
// "receiptVoucherPayLinePaymentMethodId" under the key "paymentMethodId". That id reads NULL as 0,
// while the other ids here keep it as null. listVouchers spells out the suffixes "PaymentMethodId"
// and "SourceBankAccountId" for its filters, so renaming either must be done there too. The line's
// "IsDeleted" flag, which those filters also read, is not in this array.
inline constexpr LineColumn kPayLineColumns[] = {
    {"PaymentMethodId", "INTEGER", "paymentMethodId", Read::Zero},
    {"PaymentMethodTxt", "VARCHAR(222)", "paymentMethodTxt", Read::Text},
    {"PaymentMethodType", "VARCHAR(222)", "paymentMethodType", Read::Text},
    {"Amount", "DECIMAL(18,6) DEFAULT 0", "amount", Read::Money},
    {"CurrencyId", "INTEGER", "currencyId", Read::OptId},
    {"ExchangeRate", "DECIMAL(18,6) DEFAULT 1", "exchangeRate", Read::Rate},
    {"BaseAmount", "DECIMAL(18,6) DEFAULT 0", "baseAmount", Read::Money},
    {"SourceBankAccountId", "INTEGER", "sourceBankAccountId", Read::OptId},
    {"SourceBankAccountName", "VARCHAR(222)", "sourceBankAccountName", Read::Text},
    {"SourceBankAccountNumber", "VARCHAR(222)", "sourceBankAccountNumber", Read::Text},
    {"SourceBankAccountIban", "VARCHAR(222)", "sourceBankAccountIban", Read::Text},
    {"SourceBankAccountFormType", "VARCHAR(222)", "sourceBankAccountFormType", Read::Text},
    {"BankId", "INTEGER", "bankId", Read::OptId},
    {"BankTxt", "VARCHAR(222)", "bankTxt", Read::Text},
    {"BankSwift", "VARCHAR(222)", "bankSwift", Read::Text},
    {"BankRouting", "VARCHAR(222)", "bankRouting", Read::Text},
    {"BeneficiaryBankDetailsId", "INTEGER", "beneficiaryBankDetailsId", Read::OptId},
    {"BeneficiaryAccountName", "VARCHAR(222)", "beneficiaryAccountName", Read::Text},
    {"BeneficiaryAccountNumber", "VARCHAR(222)", "beneficiaryAccountNumber", Read::Text},
    {"BeneficiaryIban", "VARCHAR(222)", "beneficiaryIban", Read::Text},
    {"BeneficiarySwift", "VARCHAR(222)", "beneficiarySwift", Read::Text},
    {"BeneficiaryRouting", "VARCHAR(222)", "beneficiaryRouting", Read::Text},
    {"BankCardTypeId", "INTEGER", "bankCardTypeId", Read::OptId},
    {"BankCardTypeTxt", "VARCHAR(222)", "bankCardTypeTxt", Read::Text},
    {"CommPercent", "DECIMAL(18,6) DEFAULT 0", "commPercent", Read::Money},
    {"FixedFee", "DECIMAL(18,6) DEFAULT 0", "fixedFee", Read::Money},
    {"TaxPercent", "DECIMAL(18,6) DEFAULT 0", "taxPercent", Read::Money},
    {"CommissionAmount", "DECIMAL(18,6) DEFAULT 0", "commissionAmount", Read::Money},
    {"CommissionTaxAmount", "DECIMAL(18,6) DEFAULT 0", "commissionTaxAmount", Read::Money},
    {"SourceGlAccountCardId", "INTEGER", "sourceGlAccountCardId", Read::OptId},
    {"CommissionGlAccountCardId", "INTEGER", "commissionGlAccountCardId", Read::OptId},
    {"CommissionTaxGlAccountCardId", "INTEGER", "commissionTaxGlAccountCardId", Read::OptId},
    {"CostCenterId", "INTEGER", "costCenterId", Read::OptId},
    {"InstrumentRef", "VARCHAR(222)", "instrumentRef", Read::Text},
    {"ChequeNo", "VARCHAR(222)", "chequeNo", Read::Text},
    {"ChequeDate", "TIMESTAMP", "chequeDate", Read::Time},
    {"Notes", "VARCHAR(222)", "notes", Read::Text},
    {"SortOrder", "INTEGER DEFAULT 0", "sortOrder", Read::Int},
};

// The invoice row carries "*" in both suffix and json, because the two functions below each test
// their own field.
inline constexpr LineColumn kAllocLineColumns[] = {
    {"*", "INTEGER", "*", Read::Zero},
    {"InvoiceDocumentNo", "VARCHAR(222)", "invoiceDocumentNo", Read::Text},
    {"InvoiceDate", "TIMESTAMP", "invoiceDate", Read::Time},
    {"InvoiceTotal", "DECIMAL(18,6) DEFAULT 0", "invoiceTotal", Read::Money},
    {"ReturnedTotal", "DECIMAL(18,6) DEFAULT 0", "returnedTotal", Read::Money},
    {"AlreadyPaid", "DECIMAL(18,6) DEFAULT 0", "alreadyPaid", Read::Money},
    {"OpenBalance", "DECIMAL(18,6) DEFAULT 0", "openBalance", Read::Money},
    {"Amount", "DECIMAL(18,6) DEFAULT 0", "amount", Read::Money},
    {"Notes", "VARCHAR(222)", "notes", Read::Text},
    {"SortOrder", "INTEGER DEFAULT 0", "sortOrder", Read::Int},
};

// The full column name of a line column.
inline std::string lineColumnName(const VoucherKind& k, const std::string& lineTable, const LineColumn& c) {
  // For "*" the kind supplies the whole column name, so lineTable is not put before it.
  return c.suffix == "*" ? k.allocInvoiceColumn() : lineTable + std::string(c.suffix);
}
// Keys carry no table name, so apart from the invoice's they are the same for every kind.
inline std::string lineColumnKey(const VoucherKind& k, const LineColumn& c) {
  return c.json == "*" ? std::string(k.invoiceKey) : std::string(c.json);
}

}  // namespace qorvan::vouchers::detail
