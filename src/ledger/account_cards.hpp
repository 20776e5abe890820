#pragma once
// The account-card API's business rules: the paged list with its parent
// filter, the default parent card of a new party, and create, update and
// soft delete of cards, with the tree rules (a live parent, no cycle), the
// cost centre, currency and tax checks, names and codes unique among live
// cards, and party-owned cards kept out.
//
// A request goes: ensureAccountCardSchema and prepareAccountCardReferences
// (or prepareAccountCardListReferences) on the handle, then one core below
// inside one transaction. Failures are thrown as coded errors of
// ledger/errors.hpp, its refusals, or the database's error; a database
// failure of a reference check, the managed-card guard or the default parent
// answers 400 as their codes do.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "handler/live_unique.hpp"
#include "core/context.hpp"
#include "core/decimal.hpp"
#include "db/database.hpp"
#include "handler/reference_checks.hpp"
#include "http/lists/list_query.hpp"

namespace qorvan::ledger {

// The body of create and update as sent; texts untrimmed. Every key is
// optional, and an update replaces every column.
struct AccountCardWriteRequest {
  std::string Code;
  std::string Txt;
  std::optional<int64_t> MainParentID;
  std::optional<int64_t> EndParentID;
  std::optional<bool> IsActive;
  std::string Type;
  std::optional<int64_t> CostCenterID;
  std::optional<int64_t> CurrencyID;
  std::optional<core::Decimal> CurrencyRate;
  std::string CurrencyCommitment;
  std::optional<int64_t> TaxID;
  std::string TaxNumber;
  std::string Description;

  // A JSON object whose known keys have their types; else nothing.
  static std::optional<AccountCardWriteRequest> fromJSON(const nlohmann::json& body);
};

// Tables of other features that cards refer to. Their ensures run on the
// handle before the transaction (the prepare functions); whether each table
// is there is read in the transaction (accountCardReferenceTablesIn, which
// the cores call). A failed ensure is kept and thrown by the check that
// needs the table, so the checks answer in their order.
struct AccountCardReferenceTables {
  bool CostCenter = false;
  bool Currency = false;
  bool Tax = false;
  bool SearchIndex = false;  // the list: ensureAccountCardSearch has made the chart's text index
  std::exception_ptr CostCenterErr;
  std::exception_ptr CurrencyErr;
  std::exception_ptr TaxErr;
};
// For a write: the cost-centre ensure, and the currency and tax owners'
// plugged ensures when the body names one.
AccountCardReferenceTables prepareAccountCardReferences(const core::Context& ctx,
                                                        const std::shared_ptr<db::Database>& db,
                                                        const AccountCardWriteRequest& req,
                                                        const handler::ReferenceEnsures& plugged);
// For the list: the cost-centre, tax and currency ensures, failures ignored.
AccountCardReferenceTables prepareAccountCardListReferences(const core::Context& ctx,
                                                            const std::shared_ptr<db::Database>& db,
                                                            const handler::ReferenceEnsures& plugged);
// The prepared ensures with the tables the transaction sees.
AccountCardReferenceTables accountCardReferenceTablesIn(const core::Context& ctx, db::Tx& tx,
                                                        AccountCardReferenceTables prepared);

// Trimmed and lower-cased: "aggregate", "detail" and "normal" stay, anything
// else is "".
std::string normalizeAccountCardType(std::string_view type);
// Trimmed and lower-cased: "" and "optional" give "optional", "required"
// "required", "optionalwithwarning" "optionalWithWarning"; anything else
// throws "invalidCurrencyCommitment".
std::string normalizeAccountCardCurrencyCommitment(std::string_view commitment);

// The checks of a write, each nothing for an id absent or not above 0; those
// taking refs want them as accountCardReferenceTablesIn gives them.
// Main parent: a live card other than ownID (0 on create) and, on update,
// none of the card's descendants within 64 levels ("invalidMainParent").
std::optional<int64_t> normalizeAccountCardMainParent(const core::Context& ctx, db::Tx& tx,
                                                      std::optional<int64_t> parentID, int64_t ownID);
// A live card ("invalidEndParent"); no cycle test.
std::optional<int64_t> normalizeAccountCardEndParent(const core::Context& ctx, db::Tx& tx,
                                                     std::optional<int64_t> endParentID);
// A live cost centre ("invalidCostCenter").
std::optional<int64_t> normalizeAccountCardCostCenter(const core::Context& ctx, db::Tx& tx,
                                                      const AccountCardReferenceTables& refs,
                                                      std::optional<int64_t> costCenterID);
struct AccountCardCurrency {
  std::optional<int64_t> CurrencyID;
  std::string Commitment;
  core::Decimal Rate;
};
// The commitment first; without a currency the rate is 0; otherwise a live
// currency of type 0 ("invalidCurrency") and the rate given or the
// currency's own, finite, above 0 and at most 1e12 ("invalidCurrencyRate").
AccountCardCurrency normalizeAccountCardCurrency(const core::Context& ctx, db::Tx& tx,
                                                 const AccountCardReferenceTables& refs,
                                                 std::optional<int64_t> currencyID, std::optional<core::Decimal> rate,
                                                 std::string_view commitment);
struct AccountCardTax {
  std::optional<int64_t> TaxID;
  std::string Txt;
  core::Decimal Percent;
};
// A live tax ("invalidTax"), active or not, with its name and percent.
AccountCardTax resolveAccountCardTax(const core::Context& ctx, db::Tx& tx, const AccountCardReferenceTables& refs,
                                     std::optional<int64_t> taxID);
// Whether another live card than excludeID has the name (the code),
// ignoring case. An empty code is never taken.
bool accountCardNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t excludeID);
// The same among the chart's own cards: live cards that no party owns.
bool chartCardNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t excludeID);
bool accountCardCodeExists(const core::Context& ctx, db::Tx& tx, std::string_view code, int64_t excludeID);

// The reply row of card id (deleted or not), or for an id below 1 the newest
// live card named exactly name (refs as accountCardReferenceTablesIn gives
// them). Throws ErrNoRows when there is none.
nlohmann::ordered_json loadAccountCardRow(const core::Context& ctx, db::Tx& tx, const AccountCardReferenceTables& refs,
                                          int64_t id, std::string_view name);

struct AccountCardListPage {
  nlohmann::ordered_json Items = nlohmann::ordered_json::array();
  int64_t TotalCount = 0;
  http::ListQuery Query;                    // sortBy echoed "txt", "code", "type", "mainParent" or "id"
  bool CountDue = false;                    // settleKeptCountLater(accountCardKeptCount())
  bool SearchCountDue = false;              // the kept search counts want a fold
  std::optional<std::string> SearchToKeep;  // a dense search whose count is worth keeping
};
// parentParam is the query's parentId when the key is present: "", "root"
// in any case or "0" lists the root cards, an integer of 1 or more that
// card's children, anything else throws "invalidMainParent". The search
// looks in names and codes. Throws "allTooLarge".
AccountCardListPage listAccountCards(const core::Context& ctx, db::Tx& tx, const AccountCardReferenceTables& refs,
                                     const http::ListQuery& query, const std::optional<std::string>& parentParam);

// The item {id, code, txt} of the default parent card of the party type in
// accountType (trimmed, 0 to 7, else "invalidType"); the failures of
// defaultPartyParentCard.
nlohmann::ordered_json readDefaultPartyAccountCardParent(const core::Context& ctx, db::Tx& tx,
                                                         const std::optional<std::string>& accountType);

// Each answers the stored row; userID is stored when above 0. Create and
// update throw "nameRequired", the check codes above, "nameExists" and
// "codeExists"; update and delete "invalid id", "notFound" and
// "managedAccountCard"; delete "hasChildren".
nlohmann::ordered_json insertAccountCard(const core::Context& ctx, db::Tx& tx, const AccountCardReferenceTables& refs,
                                         const AccountCardWriteRequest& req, int64_t userID);
nlohmann::ordered_json updateAccountCard(const core::Context& ctx, db::Tx& tx, const AccountCardReferenceTables& refs,
                                         int64_t id, const AccountCardWriteRequest& req, int64_t userID);
void deleteAccountCard(const core::Context& ctx, db::Tx& tx, int64_t id, int64_t userID);

// Card names and codes live once; their indexes are schema work, made
// before a write's transaction.
const handler::LiveUnique& accountCardNameRule();
const handler::LiveUnique& accountCardCodeRule();
void ensureAccountCardUniques(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

}  // namespace qorvan::ledger
