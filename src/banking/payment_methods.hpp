#pragma once
// Payment methods: the tenders money is taken or paid with, in table
// "paymentMethod" (see payment_method_schema.hpp), soft-deleted. A write
// goes: PaymentMethodWriteRequest::fromJSON, then, after
// ensurePaymentMethodSchema and the checked tables' ensures on the handle,
// normalizePaymentMethodWrite and create/update in one write transaction.
// Failures are thrown as coded core::Error or the database's error.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "banking/records.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "handler/live_unique.hpp"
#include "http/lists/list_query.hpp"

namespace qorvan::banking {

inline constexpr std::string_view ErrInvalidBankAccount = "invalidBankAccount";
inline constexpr std::string_view ErrInvalidCardType = "invalidCardType";
inline constexpr std::string_view ErrBankAccountRequired = "bankAccountRequired";
inline constexpr std::string_view ErrAccountCardRequired = "accountCardRequired";
inline constexpr std::string_view ErrCardTypeRequired = "cardTypeRequired";

// Nothing for no id or one not above 0, without a query; the id of a live
// company bank account or cash box / card type; else "invalidBankAccount" /
// "invalidCardType", also while the table does not exist. The caller runs
// ensureBankAccountSchema / ensureBankCardTypeSchema before the transaction.
std::optional<int64_t> validatePaymentMethodBankAccount(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);
std::optional<int64_t> validatePaymentMethodCardType(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id);

// What the type demands of the validated links: cash and bank-channel types
// a bank account, then an account card; card-channel types then a card
// type. Empty, credit and wallet types demand nothing. Throws the code.
void enforcePaymentMethodTypeRequirements(std::string_view type, std::optional<int64_t> bankAccountID,
                                          std::optional<int64_t> accountCardID, std::optional<int64_t> cardTypeID);

struct PaymentMethodWriteRequest {
  std::optional<int64_t> BranchID, AccountCardID, CostCenterID, CurrencyID, BankID, BankAccountID, CardTypeID, ImageID;
  std::optional<core::Decimal> ExchangeRate, CommRate, FixedFee, MinAmount, MaxAmount;
  std::string Type, Txt, Txt2, Notes;
  std::optional<bool> IsActive, IsDefault, ShowInSales;
  static std::optional<PaymentMethodWriteRequest> fromJSON(const nlohmann::json& body);
};

// Every column a write stores.
struct PaymentMethodWrite {
  std::optional<int64_t> BranchID, AccountCardID, CostCenterID, CurrencyID, BankID, BankAccountID, CardTypeID, ImageID;
  core::Decimal ExchangeRate, CommRate, FixedFee, MinAmount, MaxAmount;
  std::string Type, Txt, Txt2, Notes;
  bool IsActive = true, IsDefault = false, ShowInSales = true;
};
// The rules in order: name, name taken (409), type, branch, account card,
// cost centre, currency, bank, bank account, card type, the type's
// demands; then the defaults. ownID 0 on create.
PaymentMethodWrite normalizePaymentMethodWrite(const core::Context& ctx, db::Tx& tx, int64_t ownID,
                                               const PaymentMethodWriteRequest& req);
const handler::LiveUnique& paymentMethodNameRule();
bool paymentMethodNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t ownID);

// Which joined tables exist: their names are shown only then.
struct PaymentMethodJoins {
  Join Branch, AccountCard, CostCenter, Currency, Bank, BankAccount, CardType;
};
PaymentMethodJoins paymentMethodJoinsOf(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The live row by id in its reply form; nothing for none.
std::optional<nlohmann::ordered_json> loadPaymentMethodRow(const core::Context& ctx, db::Tx& tx,
                                                           const PaymentMethodJoins& joins, int64_t id);

// The payment methods list's table, its sorts, its kept count and the text
// index of its search.
const ListedTable& paymentMethodListed();

// The list's own filters, as the query gives them.
struct PaymentMethodFilters {
  bool ActiveOnly = false, SalesOnly = false, ExcludeCredit = false;
  std::string BranchID;
};
// "1", "true" or "yes", trimmed, any letter case.
bool queryFlagTrue(std::string_view v);
ListPage listPaymentMethods(const core::Context& ctx, db::Tx& tx, const PaymentMethodJoins& joins,
                            const http::ListQuery& query, const PaymentMethodFilters& filters,
                            bool bySearchIndex = false);

nlohmann::ordered_json createPaymentMethod(const core::Context& ctx, db::Tx& tx, const PaymentMethodJoins& joins,
                                           int64_t userID, const PaymentMethodWrite& w);
// "notFound" for no live row with the id.
nlohmann::ordered_json updatePaymentMethod(const core::Context& ctx, db::Tx& tx, const PaymentMethodJoins& joins,
                                           int64_t userID, int64_t id, const PaymentMethodWrite& w);
void deletePaymentMethod(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id);

}  // namespace qorvan::banking
