#pragma once
// Company bank accounts and cash boxes: where the company keeps money, an
// account at a bank or a branch's safe (the form type tells which), kept in
// table "bankAccount" and soft-deleted. A write goes:
// BankAccountWriteRequest::fromJSON, then, after the account and bank
// schemas and the checked tables' ensures on the handle,
// normalizeBankAccountWrite and create/update in one write transaction.
//
// Failures are thrown as coded core::Error or the database's error.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "banking/records.hpp"
#include "core/context.hpp"
#include "core/dbtime.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "handler/live_unique.hpp"
#include "http/lists/list_query.hpp"

namespace qorvan::banking {

inline constexpr std::string_view ErrInvalidBank = "invalidBank";
inline constexpr std::string_view ErrInvalidStatus = "invalidStatus";
inline constexpr std::string_view ErrInvalidFormType = "invalidFormType";

inline constexpr std::string_view kStatusActive = "نشط";
inline constexpr std::string_view kFormBankAccount = "حساب بنكي";
inline constexpr std::string_view kFormCashBox = "صندوق مالية (خزنة)";

// Creates table "bankAccount" when it is missing; an existing table is left
// as it is.
void ensureBankAccountSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// Nothing for no id or one not above 0, without a query; the id of a live
// bank; otherwise "invalidBank". The caller runs ensureBankSchema first.
std::optional<int64_t> validateBankAccountBank(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);
// The same over live branches ("invalidBranch"), after ensureBranchSchema.
std::optional<int64_t> validateBankAccountBranch(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);

// Trimmed; empty gives the default ("نشط", "", "حساب بنكي"); one of the
// allowed texts as itself; else "invalidStatus", "invalidType",
// "invalidFormType".
std::string normalizeBankAccountStatus(std::string_view v);
std::string normalizeBankAccountType(std::string_view v);
std::string normalizeBankAccountFormType(std::string_view v);

struct BankAccountWriteRequest {
  std::optional<int64_t> BankID, BranchID, CurrencyID, AccountCardGlID, CommissionGlID, InterestGlID, CostCenterID,
      TaxID, NextChequeNum, ChequeBookSize;
  std::string Name, Type, AccountNumber, Iban, CorporateCode, OpeningDate, ChequePrefix, Status, LastReconciledDate,
      FormType, Notes1, Notes2, Notes3;
  std::optional<core::Decimal> OpeningBalance, WithdrawLimit, MinBalance, CreditLimit, LastReconciledBalance;
  std::optional<bool> IsDefaultForBranch;
  static std::optional<BankAccountWriteRequest> fromJSON(const nlohmann::json& body);
};

// Every column a write stores.
struct BankAccountWrite {
  std::optional<int64_t> BankID, BranchID, CurrencyID, AccountCardGlID, CommissionGlID, InterestGlID, CostCenterID,
      TaxID, NextChequeNum, ChequeBookSize;
  std::string Name, Type, AccountNumber, Iban, CorporateCode, ChequePrefix, Status, FormType, Notes1, Notes2, Notes3;
  std::optional<core::Time> OpeningDate, LastReconciledDate;
  core::Decimal OpeningBalance, WithdrawLimit, MinBalance, CreditLimit, LastReconciledBalance;
  bool IsDefaultForBranch = false;
};
// The tests and defaults of a write in order (name, name taken, kind,
// status, form type, bank, branch, currency, the three cards, cost centre,
// tax, the two dates); ownID 0 on create.
BankAccountWrite normalizeBankAccountWrite(const core::Context& ctx, db::Tx& tx, int64_t ownID,
                                           const BankAccountWriteRequest& req);
const handler::LiveUnique& bankAccountNameRule();
bool bankAccountNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t ownID);

// Which joined tables exist: their names are shown only then.
struct BankAccountJoins {
  Join Bank, Branch, Currency, AccountCard, CostCenter, Tax;
};
BankAccountJoins bankAccountJoinsOf(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The live row by id with the names of its references; nothing for none.
std::optional<nlohmann::ordered_json> loadBankAccountRow(const core::Context& ctx, db::Tx& tx,
                                                         const BankAccountJoins& joins, int64_t id);

// The bank accounts list's table, its sorts, its kept count and the text
// index of its search.
const ListedTable& bankAccountListed();

// Live rows; search in name, number and IBAN; branchFilter (an id above 0)
// and formTypeFilter (trimmed, non-empty) narrow; sortBy "bank", "name",
// "type", "branch", "formType", else "id". bySearchIndex: the search reads
// the rows the filled text index names.
ListPage listBankAccounts(const core::Context& ctx, db::Tx& tx, const BankAccountJoins& joins,
                          const http::ListQuery& query, std::string_view branchFilter, std::string_view formTypeFilter,
                          bool bySearchIndex = false);

nlohmann::ordered_json createBankAccount(const core::Context& ctx, db::Tx& tx, const BankAccountJoins& joins,
                                         int64_t userID, const BankAccountWrite& w);
// "notFound" for no live row with the id.
nlohmann::ordered_json updateBankAccount(const core::Context& ctx, db::Tx& tx, const BankAccountJoins& joins,
                                         int64_t userID, int64_t id, const BankAccountWrite& w);
void deleteBankAccount(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id);

}  // namespace qorvan::banking
