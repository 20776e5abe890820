/*
 * Turns a request body into a checked payment method, stores it, and reads methods back singly or
 * as list pages. A write passes from fromJSON through normalizePaymentMethodWrite, which looks up
 * its references inside the caller's transaction, to create or update, and the reply is the row
 * read back in that same transaction. Single rows and lists share rowColumns and scanRow, so both
 * have the same shape. The caller finds out with paymentMethodJoinsOf which joined tables exist
 * and hands the result to the functions that build the SQL.
 */
#include "banking/payment_methods.hpp"

#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "banking/bank_accounts.hpp"
#include "banking/payment_method_types.hpp"
#include "banking/records.hpp"
#include "core/error.hpp"
#include "core/json_ids.hpp"
#include "core/text.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "ledger/account_card_checks.hpp"
#include "org/branches.hpp"
#include "masters/records.hpp"
#include "handler/request_input.hpp"
#include "banking/codes.hpp"

namespace qorvan::banking {
namespace {

// A null deleted flag counts as live, which a plain "= FALSE" would not allow. The alias g is the
// one rowColumns gives the table.
constexpr std::string_view kLive = "g.\"payMethodIsDeleted\" IS DISTINCT FROM TRUE";

// "txt" and "name" are two keys for one sort, as are "active" and "isactive". COALESCE gives nulls
// a definite place: a missing name sorts as empty text, a missing active flag as true.
constexpr std::array<org::SortKey, 6> kSortKeys{{
    {"txt", "txt", "COALESCE(g.\"payMethodTxt\", '')"},
    {"name", "txt", "COALESCE(g.\"payMethodTxt\", '')"},
    {"type", "type", "COALESCE(g.\"payMethodType\", '')"},
    {"active", "isActive", "COALESCE(g.\"payMethodIsActive\", TRUE)"},
    {"isactive", "isActive", "COALESCE(g.\"payMethodIsActive\", TRUE)"},
    {"branch", "branch", "COALESCE(br.\"branchTxt\", '')"},
}};

// The expressions repeat those of kSortKeys character for character; change both together. The
// branch name is absent because it comes from a joined table and is described in
// paymentMethodListed.
constexpr ListedTable::Sort kSorts[] = {
    {"COALESCE(g.\"payMethodTxt\", '')", 't'},
    {"COALESCE(g.\"payMethodType\", '')", 't'},
    {"COALESCE(g.\"payMethodIsActive\", TRUE)", 'b'},
};

using core::text::trimmed;

// An id of a body that no INTEGER column holds names no row either.
std::optional<int64_t> storedID(const std::optional<int64_t>& v) {
  // Zero and negative ids become absent too. For example 3000000000 is above the INTEGER limit of
  // 2147483647 and gives no id, while 7 passes unchanged.
  auto p = positiveOrNull(v);
  return p && org::fitsIntegerKey(*p) ? p : std::nullopt;
}

// The data columns in table order (all but the key and the audit columns).
Columns dataColumns(const PaymentMethodWrite& w) {
  // Create and update both write this whole list, so an update replaces every data column: a field
  // the request left out is overwritten with its default, not kept. A new column is added here, in
  // rowColumns and in scanRow.
  return {
      {"payMethodBranchId", w.BranchID},
      {"payMethodAccountCardId", w.AccountCardID},
      {"payMethodCostCenterId", w.CostCenterID},
      {"payMethodCurrencyId", w.CurrencyID},
      {"payMethodExchangeRate", w.ExchangeRate},
      {"payMethodBankId", w.BankID},
      {"payMethodBankAccountId", w.BankAccountID},
      {"payMethodCardTypeId", w.CardTypeID},
      {"payMethodType", w.Type},
      {"payMethodTxt", w.Txt},
      {"payMethodTxt2", w.Txt2},
      {"payMethodNotes", w.Notes},
      {"payMethodCommRate", w.CommRate},
      {"payMethodFixedFee", w.FixedFee},
      {"payMethodMinAmount", w.MinAmount},
      {"payMethodMaxAmount", w.MaxAmount},
      {"paymentMethodImageId", w.ImageID},
      {"payMethodIsActive", w.IsActive},
      {"payMethodIsDefault", w.IsDefault},
      {"payMethodShowInSales", w.ShowInSales},
  };
}

std::string rowColumns(const PaymentMethodJoins& j) {
  // Yields the select list together with FROM and the joins, so a caller puts SELECT before it and
  // WHERE after it. The column aliases are the names scanRow reads, and a table that does not
  // exist still supplies its column as a typed null, so scanRow needs no special case.
  std::string s =
      "g.\"payMethodId\", g.\"payMethodBranchId\", " + j.Branch.column("br", "branchTxt", "branchTxt") +
      ", g.\"payMethodAccountCardId\", " + j.AccountCard.column("ac", "accountCardTxt", "accountCardTxt") +
      ", g.\"payMethodCostCenterId\", " + j.CostCenter.column("cc", "costCenterTxt", "costCenterTxt") +
      ", g.\"payMethodCurrencyId\", " + j.Currency.column("cu", "currencyTxt", "currencyTxt") + ", " +
      j.Currency.column("cu", "currencyValue", "currencyValue", "DECIMAL(18,6)") +
      ", g.\"payMethodExchangeRate\", g.\"payMethodBankId\", " + j.Bank.column("b", "bankTxt", "bankTxt") +
      ", g.\"payMethodBankAccountId\", " + j.BankAccount.column("ba", "bankAccountName", "bankAccountTxt") +
      ", g.\"payMethodCardTypeId\", " + j.CardType.column("ct", "bankCardTypeTxt", "cardTypeTxt") +
      ", g.\"payMethodType\", g.\"payMethodTxt\", g.\"payMethodTxt2\", g.\"payMethodNotes\", "
      "g.\"payMethodCommRate\", g.\"payMethodFixedFee\", g.\"payMethodMinAmount\", g.\"payMethodMaxAmount\", "
      "g.\"paymentMethodImageId\", g.\"payMethodIsActive\", g.\"payMethodIsDefault\", g.\"payMethodShowInSales\" "
      "FROM \"paymentMethod\" g";
  // Only live partners are joined. A method whose branch was deleted still appears with its
  // branchId, but with an empty branchTxt.
  s += leftJoinLive(j.Branch, "branch", "br", "g.\"payMethodBranchId\"");
  s += leftJoinLive(j.AccountCard, "accountCard", "ac", "g.\"payMethodAccountCardId\"");
  s += leftJoinLive(j.CostCenter, "costCenter", "cc", "g.\"payMethodCostCenterId\"");
  s += leftJoinLive(j.Currency, "currency", "cu", "g.\"payMethodCurrencyId\"");
  s += leftJoinLive(j.Bank, "bank", "b", "g.\"payMethodBankId\"");
  s += leftJoinLive(j.BankAccount, "bankAccount", "ba", "g.\"payMethodBankAccountId\"");
  s += leftJoinLive(j.CardType, "bankCardType", "ct", "g.\"payMethodCardTypeId\"");
  return s;
}

ojson scanRow(const db::Row& r) {
  // A null, zero or negative rate is shown as 1, so a reader can multiply by it without losing the
  // amount.
  const core::Decimal rate = r.opt_decimal("payMethodExchangeRate").value_or(core::Decimal());
  return ojson{
      {"id", r.get_int64("payMethodId")},
      {"branchId", core::idOrNull(r.opt_int64("payMethodBranchId"))},
      {"branchTxt", textOf(r, "branchTxt")},
      {"accountCardId", core::idOrNull(r.opt_int64("payMethodAccountCardId"))},
      {"accountCardTxt", textOf(r, "accountCardTxt")},
      {"costCenterId", core::idOrNull(r.opt_int64("payMethodCostCenterId"))},
      {"costCenterTxt", textOf(r, "costCenterTxt")},
      {"currencyId", core::idOrNull(r.opt_int64("payMethodCurrencyId"))},
      {"currencyTxt", textOf(r, "currencyTxt")},
      {"currencyValue", numberOf(r, "currencyValue")},
      {"exchangeRate", rate > core::Decimal() ? rate.to_double() : 1.0},
      {"bankId", core::idOrNull(r.opt_int64("payMethodBankId"))},
      {"bankTxt", textOf(r, "bankTxt")},
      {"bankAccountId", core::idOrNull(r.opt_int64("payMethodBankAccountId"))},
      {"bankAccountTxt", textOf(r, "bankAccountTxt")},
      {"cardTypeId", core::idOrNull(r.opt_int64("payMethodCardTypeId"))},
      {"cardTypeTxt", textOf(r, "cardTypeTxt")},
      {"type", textOf(r, "payMethodType")},
      {"txt", textOf(r, "payMethodTxt")},
      {"txt2", textOf(r, "payMethodTxt2")},
      {"notes", textOf(r, "payMethodNotes")},
      {"commRate", numberOf(r, "payMethodCommRate")},
      {"fixedFee", numberOf(r, "payMethodFixedFee")},
      {"minAmount", numberOf(r, "payMethodMinAmount")},
      {"maxAmount", numberOf(r, "payMethodMaxAmount")},
      {"imageId", core::idOrNull(r.opt_int64("paymentMethodImageId"))},
      {"isActive", r.opt_bool("payMethodIsActive").value_or(true)},
      {"isDefault", r.opt_bool("payMethodIsDefault").value_or(false)},
      {"showInSales", r.opt_bool("payMethodShowInSales").value_or(true)},
  };
}

ojson storedRow(const core::Context& ctx, db::Tx& tx, const PaymentMethodJoins& joins, int64_t id) {
  // Reading back inside the writing transaction picks up the joined names as well as the values as
  // the database stored them.
  auto row = loadPaymentMethodRow(ctx, tx, joins, id);
  if (!row) org::fail(org::ErrNotFound);
  return std::move(*row);
}

}  // namespace

std::optional<int64_t> validatePaymentMethodBankAccount(const core::Context& ctx, db::Tx& tx,
                                                        std::optional<int64_t> id) {
  return org::validateLiveReference(ctx, tx, "bankAccount", id, ErrInvalidBankAccount);
}

std::optional<int64_t> validatePaymentMethodCardType(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  return org::validateLiveReference(ctx, tx, "bankCardType", id, ErrInvalidCardType);
}

void enforcePaymentMethodTypeRequirements(std::string_view type, std::optional<int64_t> bankAccountID,
                                          std::optional<int64_t> accountCardID, std::optional<int64_t> cardTypeID) {
  const std::string_view t = core::text::trim_space(type);
  // Credit and wallet types must leave before the word tests below, because the classifiers
  // overlap: "voucher transfer" is both wallet and bank channel, and it demands nothing.
  if (t.empty() || isPaymentMethodCreditType(t) || isPaymentMethodWalletType(t)) return;
  if (isPaymentMethodCashType(t) || isPaymentMethodBankChannelType(t)) {
    if (!bankAccountID || *bankAccountID <= 0) org::fail(ErrBankAccountRequired);
    if (!accountCardID || *accountCardID <= 0) org::fail(ErrAccountCardRequired);
  }
  // Card-channel words are all bank-channel words, so both links above were already demanded. A
  // point-of-sale type with bank account 5 and account card 7 but no card type fails here with
  // "cardTypeRequired".
  if (isPaymentMethodCardChannelType(t) && (!cardTypeID || *cardTypeID <= 0)) org::fail(ErrCardTypeRequired);
}

std::optional<PaymentMethodWriteRequest> PaymentMethodWriteRequest::fromJSON(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  PaymentMethodWriteRequest r;
  // The chain stops at the first field whose reader returns false.
  const bool ok =
      handler::readInt(body, "branchId", r.BranchID) && handler::readInt(body, "accountCardId", r.AccountCardID) &&
      handler::readInt(body, "costCenterId", r.CostCenterID) && handler::readInt(body, "currencyId", r.CurrencyID) &&
      handler::readInt(body, "bankId", r.BankID) && handler::readInt(body, "bankAccountId", r.BankAccountID) &&
      handler::readInt(body, "cardTypeId", r.CardTypeID) && handler::readInt(body, "imageId", r.ImageID) &&
      handler::readDecimal(body, "exchangeRate", r.ExchangeRate) &&
      handler::readDecimal(body, "commRate", r.CommRate) && handler::readDecimal(body, "fixedFee", r.FixedFee) &&
      handler::readDecimal(body, "minAmount", r.MinAmount) && handler::readDecimal(body, "maxAmount", r.MaxAmount) &&
      handler::readText(body, "type", r.Type) && handler::readText(body, "txt", r.Txt) &&
      handler::readText(body, "txt2", r.Txt2) && handler::readText(body, "notes", r.Notes) &&
      handler::readBool(body, "isActive", r.IsActive) && handler::readBool(body, "isDefault", r.IsDefault) &&
      handler::readBool(body, "showInSales", r.ShowInSales);
  // One unreadable field discards the whole request, so a half-filled one never reaches the rules.
  if (!ok) return std::nullopt;
  return r;
}

bool paymentMethodNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t ownID) {
  // Compares without regard to letter case and does not look at the branch, so it is wider than
  // paymentMethodNameRule, whose key includes the branch. The name is compared as given;
  // normalizePaymentMethodWrite trims it first. An ownID too large for the key is bound as 0, as
  // on create, since it can be no row's own id.
  auto row = tx.query_row(ctx,
                          "SELECT COUNT(*) FROM \"paymentMethod\" WHERE LOWER(\"payMethodTxt\") = "
                          "LOWER(CAST(? AS VARCHAR(8191))) AND \"payMethodIsDeleted\" IS DISTINCT FROM TRUE "
                          "AND \"payMethodId\" <> ?",
                          {name, org::fitsIntegerKey(ownID) ? ownID : int64_t{0}});
  return row && row->get_int64(0) > 0;
}

PaymentMethodWrite normalizePaymentMethodWrite(const core::Context& ctx, db::Tx& tx, int64_t ownID,
                                               const PaymentMethodWriteRequest& req) {
  // Each rule throws as soon as it fails, so the order of these steps decides which code is
  // reported when several fields are wrong.
  PaymentMethodWrite w;
  w.Txt = trimmed(req.Txt);
  // Tested after trimming, so a name of spaces alone is refused as missing.
  if (w.Txt.empty()) org::fail(org::ErrNameRequired);
  if (paymentMethodNameExists(ctx, tx, w.Txt, ownID)) org::fail(org::ErrNameExists);
  w.Type = normalizePaymentMethodType(req.Type);
  // Ids passed through storedID are treated as absent when they are not positive or do not fit the
  // column; the bank account and card type below are handled more strictly.
  w.BranchID = validateBankAccountBranch(ctx, tx, storedID(req.BranchID));
  w.AccountCardID = ledger::validateAccountCardRef(ctx, tx, storedID(req.AccountCardID));
  w.CostCenterID = ledger::validateCostCenterRef(ctx, tx, storedID(req.CostCenterID));
  w.CurrencyID = org::validateBranchCurrency(ctx, tx, storedID(req.CurrencyID));
  w.BankID = validateBankAccountBank(ctx, tx, storedID(req.BankID));
  // An id no INTEGER column holds names no account: "invalid", not absent.
  const auto named = [](const std::optional<int64_t>& v) {
    // With storedID, an id of 3000000000 on a credit type would simply vanish, as that type
    // demands no account. Replaced by 2147483647, it still goes through the lookup as a given id.
    // Absent ids stay absent.
    return v && *v > 0 && !org::fitsIntegerKey(*v) ? std::optional<int64_t>(INT32_MAX) : v;
  };
  w.BankAccountID = validatePaymentMethodBankAccount(ctx, tx, named(positiveOrNull(req.BankAccountID)));
  w.CardTypeID = validatePaymentMethodCardType(ctx, tx, named(positiveOrNull(req.CardTypeID)));
  // Runs on the validated ids, so a link that was given but is not live has already failed with
  // its own "invalid" code, and only a missing one is reported as required.
  enforcePaymentMethodTypeRequirements(w.Type, w.BankAccountID, w.AccountCardID, w.CardTypeID);
  // Unlike the amounts below, an absent rate becomes 1, the same value scanRow shows for a row
  // without one.
  w.ExchangeRate = req.ExchangeRate ? *req.ExchangeRate : core::Decimal::from_int(1);
  w.CommRate = decimalOr0(req.CommRate);
  w.FixedFee = decimalOr0(req.FixedFee);
  w.MinAmount = decimalOr0(req.MinAmount);
  w.MaxAmount = decimalOr0(req.MaxAmount);
  // No fee below zero; a maximum of 0 is no maximum, any other is not below
  // the minimum.
  for (const core::Decimal& v : {w.CommRate, w.FixedFee, w.MinAmount, w.MaxAmount}) {
    // The exchange rate is not among the values tested here.
    if (v < core::Decimal()) throw core::Error::refusal(codes::kInvalidValue);
  }
  // A minimum of 50 passes with a maximum of 0 or of 50, and is refused with a maximum of 20.
  if (w.MaxAmount > core::Decimal() && w.MinAmount > w.MaxAmount) {
    throw core::Error::refusal(codes::kInvalidValue);
  }
  w.IsActive = req.IsActive.value_or(true);
  w.IsDefault = req.IsDefault.value_or(false);
  w.ShowInSales = req.ShowInSales.value_or(true);
  w.Txt2 = trimmed(req.Txt2);
  w.Notes = trimmed(req.Notes);
  // The image is not looked up here: a positive id that fits the column is stored as given.
  w.ImageID = storedID(req.ImageID);
  return w;
}

PaymentMethodJoins paymentMethodJoinsOf(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  // Asked on the database handle, before the statements are built: SQL naming a table that does
  // not exist would fail as a whole instead of showing an empty name.
  PaymentMethodJoins j;
  j.Branch.present = db::tableExists(ctx, db, "branch");
  j.AccountCard.present = db::tableExists(ctx, db, "accountCard");
  j.CostCenter.present = db::tableExists(ctx, db, "costCenter");
  j.Currency.present = db::tableExists(ctx, db, "currency");
  j.Bank.present = db::tableExists(ctx, db, "bank");
  j.BankAccount.present = db::tableExists(ctx, db, "bankAccount");
  j.CardType.present = db::tableExists(ctx, db, "bankCardType");
  return j;
}

std::optional<ojson> loadPaymentMethodRow(const core::Context& ctx, db::Tx& tx, const PaymentMethodJoins& joins,
                                          int64_t id) {
  // No INTEGER key can equal such an id, so the answer is known without a query.
  if (!org::fitsIntegerKey(id)) return std::nullopt;
  auto row =
      tx.query_row(ctx, "SELECT FIRST 1 " + rowColumns(joins) + " WHERE g.\"payMethodId\" = ? AND " + std::string(kLive),
                   {id});
  if (!row) return std::nullopt;
  return scanRow(*row);
}

bool queryFlagTrue(std::string_view v) {
  const std::string t = core::text::to_lower(core::text::trim_space(v));
  // Other texts, the empty one and "on" included, count as false.
  return t == "1" || t == "true" || t == "yes";
}

const ListedTable& paymentMethodListed() {
  // No primary key: the first page by id walks an index of its own.
  static const ListedTable::Joined joined[] = {
      {"COALESCE(br.\"branchTxt\", '')",
       "payMethodBranchId",
       {.table = "branch", .id = "branchId", .name = "branchTxt", .deleted = "branchIsDeleted", .emptyIsNone = true}}};
  // Static, so the returned reference stays valid after the call and the description is built
  // once. The four searched columns are the same as those in listPaymentMethods; a change to one
  // list belongs in the other.
  static const org::SearchedListed t{
      "paymentMethod", "payMethod", kSorts, {"payMethodTxt", "payMethodTxt2", "payMethodType", "payMethodNotes"}, true,
      joined};
  return t.listed;
}

ListPage listPaymentMethods(const core::Context& ctx, db::Tx& tx, const PaymentMethodJoins& joins,
                            const http::ListQuery& query, const PaymentMethodFilters& filters, bool bySearchIndex) {
  // Builds the condition in a fixed order, live rows, then the search, then the list's own
  // filters, and leaves counting and paging to fillListPage. Values are bound by position, so each
  // one must be added to params in the order its question mark enters the text.
  ListPage page;
  page.Query = query;
  // Refers to the page's own copy: changes made to the query while sorting is settled travel back
  // with the page, and the caller's query stays untouched.
  http::ListQuery& q = page.Query;
  std::string_view orderBy = org::applySortKey(q, kSortKeys, "g.\"payMethodId\"");
  // A branch table that does not exist gives every row an empty name.
  if (q.SortBy == "branch" && !joins.Branch.present) orderBy = "g.\"payMethodId\"";
  const std::string live = " WHERE " + std::string(kLive);
  std::string where = live;
  std::vector<db::Value> params;
  constexpr std::string_view searched[] = {"payMethodTxt", "payMethodTxt2", "payMethodType", "payMethodNotes"};
  org::appendSearchFilter(where, params, searched, q.Search);
  // Kept to tell afterwards whether a filter was added. A search with ActiveOnly makes where
  // differ from both this and live; a search alone makes it differ from live only.
  const std::string searchedWhere = where;
  // A null flag counts as active, as in scanRow.
  if (filters.ActiveOnly) where += " AND COALESCE(g.\"payMethodIsActive\", TRUE) = TRUE";
  if (filters.SalesOnly) where += " AND COALESCE(g.\"payMethodShowInSales\", FALSE) = TRUE";
  // The same two tests as the first line of isPaymentMethodCreditType: the exact label, or the
  // word آجل anywhere in the type. COALESCE keeps methods without a type, which a comparison with
  // null would drop.
  if (filters.ExcludeCredit) {
    where +=
        " AND COALESCE(TRIM(g.\"payMethodType\"), '') <> CAST(? AS VARCHAR(222)) AND "
        "POSITION(CAST(? AS VARCHAR(222)) IN COALESCE(g.\"payMethodType\", '')) = 0";
    params.emplace_back(kPayTypeCredit);
    params.emplace_back(std::string_view("آجل"));
  }
  // Text that is not a number, or a number not above 0, adds no branch filter. Methods without a
  // branch are listed for each branch asked for.
  if (auto b = core::text::parse_int64(core::text::trim_space(filters.BranchID)); b && *b > 0) {
    where += " AND (g.\"payMethodBranchId\" IS NULL OR g.\"payMethodBranchId\" = ?)";
    // An id too large for the column is bound as 0, which leaves just the methods without a
    // branch.
    params.emplace_back(org::fitsIntegerKey(*b) ? *b : int64_t{0});
  }
  // The two comparisons say whether anything beyond the live test was added, and whether the
  // search is the only addition.
  fillListPage(ctx, tx, page, paymentMethodListed(), rowColumns(joins), where, params, where != live, orderBy, scanRow,
               bySearchIndex, where == searchedWhere);
  return page;
}

// A method's name within its branch (methods of no branch together).
const handler::LiveUnique& paymentMethodNameRule() {
  // Branch 3 with "Visa" gives the key "3|visa", no branch gives "0|visa". The bar keeps the parts
  // distinct: without it, branch 1 with "2x" and branch 12 with "x" would both read "12x".
  static const handler::LiveUnique rule{
      "IX_paymentMethod_liveTxt", "paymentMethod",
      handler::liveValueSQL("payMethodIsDeleted",
                            "CAST(COALESCE(\"payMethodBranchId\", 0) AS VARCHAR(20)) || '|' || LOWER(\"payMethodTxt\")"),
      std::string(org::ErrNameExists)};
  return rule;
}

ojson createPaymentMethod(const core::Context& ctx, db::Tx& tx, const PaymentMethodJoins& joins, int64_t userID,
                          const PaymentMethodWrite& w) {
  // The count in paymentMethodNameExists cannot see a name that another transaction has written
  // but not yet committed, so the insert itself also runs under the name rule.
  const int64_t id = handler::refusingLiveDuplicates(tx, {&paymentMethodNameRule()}, [&] {
    return insertAuditedRow(ctx, tx, "paymentMethod", "payMethod", dataColumns(w), userID);
  });
  return storedRow(ctx, tx, joins, id);
}

ojson updatePaymentMethod(const core::Context& ctx, db::Tx& tx, const PaymentMethodJoins& joins, int64_t userID,
                          int64_t id, const PaymentMethodWrite& w) {
  if (!org::fitsIntegerKey(id)) org::fail(org::ErrNotFound);
  // A count of 0 means that no live row has the id, whether it never existed or was deleted
  // meanwhile. The name rule applies here as well, since a changed name or branch can collide.
  if (handler::refusingLiveDuplicates(tx, {&paymentMethodNameRule()}, [&] {
        return updateLiveAuditedRow(ctx, tx, "paymentMethod", "payMethod", dataColumns(w), userID, id);
      }) == 0) {
    org::fail(org::ErrNotFound);
  }
  return storedRow(ctx, tx, joins, id);
}

void deletePaymentMethod(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id) {
  if (!org::fitsIntegerKey(id)) org::fail(org::ErrNotFound);
  // The row stays and is only marked, with the user and time of deletion in the audit columns. The
  // live test makes a second delete match nothing and report "notFound", and keeps the first
  // deletion's user and time.
  const int64_t n = tx.exec(ctx,
                            "UPDATE \"paymentMethod\" SET \"payMethodIsDeleted\" = TRUE, \"payMethodUserId\" = ?, "
                            "\"payMethodDateTime\" = CURRENT_TIMESTAMP WHERE \"payMethodId\" = ? "
                            "AND \"payMethodIsDeleted\" IS DISTINCT FROM TRUE",
                            {org::userOrNull(userID), id});
  if (n == 0) org::fail(org::ErrNotFound);
}

}  // namespace qorvan::banking
