/*
 * Creates, checks, writes, soft-deletes and lists the accounts of the table "bankAccount", whose
 * form type tells bank accounts from cash boxes. A request passes fromJSON, which looks only at
 * the shape of its fields, then normalizeBankAccountWrite, which checks the values against the
 * database, and then create or update, which read the stored row back for the reply. Single loads
 * and lists share rowColumns and scanRow, so both show the same record. BankAccountJoins tells
 * them which of the joined tables exist and has to be filled beforehand. A list by the bank's name
 * without filters tries a path of its own over kept counts; other lists go through fillListPage.
 */
#include "banking/bank_accounts.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json_ids.hpp"
#include "core/text.hpp"
#include "db/ensure_once.hpp"
#include "db/querier.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "handler/kept_counts.hpp"
#include "handler/reference_checks.hpp"
#include "ledger/account_card_checks.hpp"
#include "ledger/journal_writer.hpp"
#include "org/branches.hpp"
#include "masters/records.hpp"
#include "masters/tree_page.hpp"
#include "handler/request_input.hpp"
#include "masters/txt_master.hpp"

namespace qorvan::banking {
namespace {

// These texts are stored as they stand and compared byte for byte. Changing one would leave the
// old text in the rows that hold it, while oneOf refused it in the next request.
constexpr std::array<std::string_view, 3> kStatuses{"نشط", "مجمد", "مغلق"};
constexpr std::array<std::string_view, 4> kTypes{"حساب جاري", "حساب توفير", "حساب ائتماني", "حساب تحت الطلب"};
constexpr std::array<std::string_view, 2> kFormTypes{kFormBankAccount, kFormCashBox};

// Trims the text and returns it when it equals an allowed one. A blank text gives the fallback
// without being looked up, so the fallback itself may lie outside the list, as the empty type
// does. No value is returned after org::fail, so that call has to leave by an exception.
template <std::size_t N>
std::string oneOf(std::string_view v, const std::array<std::string_view, N>& allowed, std::string_view empty,
                  std::string_view code) {
  const std::string t(core::text::trim_space(v));
  if (t.empty()) return std::string(empty);
  for (std::string_view a : allowed) {
    if (t == a) return t;
  }
  org::fail(code);
}

// The bank's entry must stay first: listBankAccounts compares its order with kSortKeys[0] to
// choose the path by bank name. The aliases g, b and br are those that rowColumns gives its
// tables.
constexpr std::array<org::SortKey, 5> kSortKeys{{
    {"bank", "bank", "COALESCE(b.\"bankTxt\", '')"},
    {"name", "name", "COALESCE(g.\"bankAccountName\", '')"},
    {"type", "type", "COALESCE(g.\"bankAccountType\", '')"},
    {"branch", "branch", "COALESCE(br.\"branchTxt\", '')"},
    {"formtype", "formType", "COALESCE(g.\"bankAccountFormType\", '')"},
}};

// The orders over the account's own columns, written as in kSortKeys. The orders by bank and
// branch name depend on another table and are given to bankAccountListed as joined sorts instead.
constexpr ListedTable::Sort kSorts[] = {
    {"COALESCE(g.\"bankAccountName\", '')", 't'},
    {"COALESCE(g.\"bankAccountType\", '')", 't'},
    {"COALESCE(g.\"bankAccountFormType\", '')", 't'},
};

using core::text::trimmed;

// The data columns in table order (all but the key and the audit columns).
Columns dataColumns(const BankAccountWrite& w) {
  // The one list of data columns for insert, update and select. A column added here is written and
  // selected at once, but it also needs its place in the CREATE TABLE and, to be shown, in
  // scanRow. An update hands over the whole list, so it replaces the record rather than single
  // fields.
  return {
      {"bankAccountBankId", w.BankID},
      {"bankAccountBranchId", w.BranchID},
      {"bankAccountName", w.Name},
      {"bankAccountType", w.Type},
      {"bankAccountCurrencyId", w.CurrencyID},
      {"bankAccountNumber", w.AccountNumber},
      {"bankAccountIban", w.Iban},
      {"bankAccountCorporateCode", w.CorporateCode},
      {"bankAccountAccountCardGLId", w.AccountCardGlID},
      {"bankAccountAccountCardCommissionGLId", w.CommissionGlID},
      {"bankAccountAccountCardInterestGLId", w.InterestGlID},
      {"bankAccountCostCenterId", w.CostCenterID},
      {"bankAccountTaxId", w.TaxID},
      {"bankAccountOpeningDate", org::accountDateValue(w.OpeningDate)},
      {"bankAccountOpeningBalance", w.OpeningBalance},
      {"bankAccountIsDefaultForBranch", w.IsDefaultForBranch},
      {"bankAccountNextChequeNum", w.NextChequeNum},
      {"bankAccountChequePrefix", w.ChequePrefix},
      {"bankAccountChequeBookSize", w.ChequeBookSize},
      {"bankAccountStatus", w.Status},
      {"bankAccountWithdrawLimit", w.WithdrawLimit},
      {"bankAccountMinBalance", w.MinBalance},
      {"bankAccountCreditLimit", w.CreditLimit},
      {"bankAccountLastReconciledDate", org::accountDateValue(w.LastReconciledDate)},
      {"bankAccountLastReconciledBalance", w.LastReconciledBalance},
      {"bankAccountFormType", w.FormType},
      {"bankAccountNotes1", w.Notes1},
      {"bankAccountNotes2", w.Notes2},
      {"bankAccountNotes3", w.Notes3},
  };
}

// Gives the select list together with the FROM clause and its joins: callers put SELECT in front
// and their own WHERE behind.
std::string rowColumns(const BankAccountJoins& j) {
  // An empty write serves only for the column names; its values are dropped.
  Columns none = dataColumns(BankAccountWrite{});
  std::string s = "g.\"bankAccountId\"";
  for (const auto& c : none) s += ", g." + db::quote_ident(c.first);
  s += ", " + j.Bank.column("b", "bankTxt", "bankTxt");
  s += ", " + j.Branch.column("br", "branchTxt", "branchTxt");
  s += ", " + j.Currency.column("cu", "currencyTxt", "currencyTxt");
  s += ", " + j.Currency.column("cu", "currencyValue", "currencyValue", "DECIMAL(18,6)");
  // The card table is joined three times, once for each of the account's cards, so each join needs
  // an alias and an output name of its own. scanRow reads by output name, and equal names would
  // hide two of the three texts.
  s += ", " + j.AccountCard.column("a1", "accountCardTxt", "accountCardGlTxt");
  s += ", " + j.AccountCard.column("a2", "accountCardTxt", "accountCardCommissionGlTxt");
  s += ", " + j.AccountCard.column("a3", "accountCardTxt", "accountCardInterestGlTxt");
  s += ", " + j.CostCenter.column("cc", "costCenterTxt", "costCenterTxt");
  s += ", " + j.Tax.column("t", "taxTxt", "taxTxt");
  s += ", " + j.Tax.column("t", "taxPercent", "taxPercent", "DECIMAL(18,6)");
  s += " FROM \"bankAccount\" g";
  s += leftJoinLive(j.Bank, "bank", "b", "g.\"bankAccountBankId\"");
  s += leftJoinLive(j.Branch, "branch", "br", "g.\"bankAccountBranchId\"");
  s += leftJoinLive(j.Currency, "currency", "cu", "g.\"bankAccountCurrencyId\"");
  s += leftJoinLive(j.AccountCard, "accountCard", "a1", "g.\"bankAccountAccountCardGLId\"");
  s += leftJoinLive(j.AccountCard, "accountCard", "a2", "g.\"bankAccountAccountCardCommissionGLId\"");
  s += leftJoinLive(j.AccountCard, "accountCard", "a3", "g.\"bankAccountAccountCardInterestGLId\"");
  s += leftJoinLive(j.CostCenter, "costCenter", "cc", "g.\"bankAccountCostCenterId\"");
  s += leftJoinLive(j.Tax, "tax", "t", "g.\"bankAccountTaxId\"");
  return s;
}

// Columns are read by name, so the order of the select list may change freely, but an output name
// changed in rowColumns must be changed here too. A null default flag reads as false.
ojson scanRow(const db::Row& r) {
  return ojson{
      {"id", r.get_int64("bankAccountId")},
      {"bankId", core::idOrNull(r.opt_int64("bankAccountBankId"))},
      {"bankTxt", textOf(r, "bankTxt")},
      {"branchId", core::idOrNull(r.opt_int64("bankAccountBranchId"))},
      {"branchTxt", textOf(r, "branchTxt")},
      {"name", textOf(r, "bankAccountName")},
      {"type", textOf(r, "bankAccountType")},
      {"currencyId", core::idOrNull(r.opt_int64("bankAccountCurrencyId"))},
      {"currencyTxt", textOf(r, "currencyTxt")},
      {"currencyValue", numberOf(r, "currencyValue")},
      {"accountNumber", textOf(r, "bankAccountNumber")},
      {"iban", textOf(r, "bankAccountIban")},
      {"corporateCode", textOf(r, "bankAccountCorporateCode")},
      {"accountCardGlId", core::idOrNull(r.opt_int64("bankAccountAccountCardGLId"))},
      {"accountCardGlTxt", textOf(r, "accountCardGlTxt")},
      {"accountCardCommissionGlId", core::idOrNull(r.opt_int64("bankAccountAccountCardCommissionGLId"))},
      {"accountCardCommissionGlTxt", textOf(r, "accountCardCommissionGlTxt")},
      {"accountCardInterestGlId", core::idOrNull(r.opt_int64("bankAccountAccountCardInterestGLId"))},
      {"accountCardInterestGlTxt", textOf(r, "accountCardInterestGlTxt")},
      {"costCenterId", core::idOrNull(r.opt_int64("bankAccountCostCenterId"))},
      {"costCenterTxt", textOf(r, "costCenterTxt")},
      {"taxId", core::idOrNull(r.opt_int64("bankAccountTaxId"))},
      {"taxTxt", textOf(r, "taxTxt")},
      {"taxPercent", numberOf(r, "taxPercent")},
      {"openingDate", org::accountDateText(r, "bankAccountOpeningDate")},
      {"openingBalance", numberOf(r, "bankAccountOpeningBalance")},
      {"isDefaultForBranch", r.opt_bool("bankAccountIsDefaultForBranch").value_or(false)},
      {"nextChequeNum", core::idOrNull(r.opt_int64("bankAccountNextChequeNum"))},
      {"chequePrefix", textOf(r, "bankAccountChequePrefix")},
      {"chequeBookSize", core::idOrNull(r.opt_int64("bankAccountChequeBookSize"))},
      {"status", textOf(r, "bankAccountStatus")},
      {"withdrawLimit", numberOf(r, "bankAccountWithdrawLimit")},
      {"minBalance", numberOf(r, "bankAccountMinBalance")},
      {"creditLimit", numberOf(r, "bankAccountCreditLimit")},
      {"lastReconciledDate", org::accountDateText(r, "bankAccountLastReconciledDate")},
      {"lastReconciledBalance", numberOf(r, "bankAccountLastReconciledBalance")},
      {"formType", textOf(r, "bankAccountFormType")},
      {"notes1", textOf(r, "bankAccountNotes1")},
      {"notes2", textOf(r, "bankAccountNotes2")},
      {"notes3", textOf(r, "bankAccountNotes3")},
  };
}

// Reads the row back in the writer's own transaction, so the reply holds what was stored, with the
// names of the joined tables, before anyone else can see it.
ojson storedRow(const core::Context& ctx, db::Tx& tx, const BankAccountJoins& joins, int64_t id) {
  auto row = loadBankAccountRow(ctx, tx, joins, id);
  if (!row) org::fail(org::ErrNotFound);
  return std::move(*row);
}

}  // namespace

// bankAccountIsDeleted has no default and may be null. The queries here therefore test IS DISTINCT
// FROM TRUE, which counts null and FALSE as live; "= FALSE" would drop the null rows. Only a
// missing table is created, so a column added to this text does not reach a database that already
// has the table.
void ensureBankAccountSchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  // No key constraint: the ids come from the identity alone.
  org::createTableIfMissing(
      ctx, db, "bankAccount",
      "CREATE TABLE \"bankAccount\" ("
      "\"bankAccountId\" INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
      "\"bankAccountBankId\" INTEGER, \"bankAccountBranchId\" INTEGER, \"bankAccountName\" VARCHAR(222), "
      "\"bankAccountType\" VARCHAR(222), \"bankAccountCurrencyId\" INTEGER, \"bankAccountNumber\" VARCHAR(222), "
      "\"bankAccountIban\" VARCHAR(222), \"bankAccountCorporateCode\" VARCHAR(222), "
      "\"bankAccountAccountCardGLId\" INTEGER, \"bankAccountAccountCardCommissionGLId\" INTEGER, "
      "\"bankAccountAccountCardInterestGLId\" INTEGER, \"bankAccountCostCenterId\" INTEGER, "
      "\"bankAccountTaxId\" INTEGER, \"bankAccountOpeningDate\" TIMESTAMP, "
      "\"bankAccountOpeningBalance\" DECIMAL(18,6) DEFAULT 0.000000, \"bankAccountIsDefaultForBranch\" BOOLEAN, "
      "\"bankAccountNextChequeNum\" INTEGER, \"bankAccountChequePrefix\" VARCHAR(222), "
      "\"bankAccountChequeBookSize\" INTEGER, \"bankAccountStatus\" VARCHAR(222), "
      "\"bankAccountWithdrawLimit\" DECIMAL(18,6) DEFAULT 0.000000, "
      "\"bankAccountMinBalance\" DECIMAL(18,6) DEFAULT 0.000000, "
      "\"bankAccountCreditLimit\" DECIMAL(18,6) DEFAULT 0.000000, \"bankAccountLastReconciledDate\" TIMESTAMP, "
      "\"bankAccountLastReconciledBalance\" DECIMAL(18,6) DEFAULT 0.000000, \"bankAccountIsDeleted\" BOOLEAN, "
      "\"bankAccountUserId\" INTEGER, \"bankAccountDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
      "\"bankAccountFormType\" VARCHAR(222), \"bankAccountNotes1\" VARCHAR(222), "
      "\"bankAccountNotes2\" VARCHAR(222), \"bankAccountNotes3\" VARCHAR(222))");
  // The rows that name an account (a payment method's page) find it by id
  // before its own list has made its indexes; the list's index of the id.
  db::ensureIndexOncePerDatabase(ctx, db, "IX_bankAccount_id", "bankAccount",
                                 "CREATE INDEX \"IX_bankAccount_id\" ON \"bankAccount\" (\"bankAccountId\")");
}

std::optional<int64_t> validateBankAccountBank(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  return org::validateLiveReference(ctx, tx, "bank", id, ErrInvalidBank);
}

std::optional<int64_t> validateBankAccountBranch(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  return handler::validateBranchRef(ctx, tx, id);
}

std::string normalizeBankAccountStatus(std::string_view v) {
  return oneOf(v, kStatuses, kStatusActive, ErrInvalidStatus);
}
// Unlike status and form type, a blank type has no default and stays an empty text.
std::string normalizeBankAccountType(std::string_view v) { return oneOf(v, kTypes, "", "invalidType"); }
std::string normalizeBankAccountFormType(std::string_view v) {
  return oneOf(v, kFormTypes, kFormBankAccount, ErrInvalidFormType);
}

// Reads the fields in one chain that stops at the first refused one, so a single field of the
// wrong shape rejects the whole request and no half-filled one gets out. Ranges, allowed texts and
// references are left to normalizeBankAccountWrite.
std::optional<BankAccountWriteRequest> BankAccountWriteRequest::fromJSON(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  BankAccountWriteRequest r;
  const bool ok =
      handler::readInt(body, "bankId", r.BankID) && handler::readInt(body, "branchId", r.BranchID) &&
      handler::readText(body, "name", r.Name) && handler::readText(body, "type", r.Type) &&
      handler::readInt(body, "currencyId", r.CurrencyID) && handler::readText(body, "accountNumber", r.AccountNumber) &&
      handler::readText(body, "iban", r.Iban) && handler::readText(body, "corporateCode", r.CorporateCode) &&
      handler::readInt(body, "accountCardGlId", r.AccountCardGlID) &&
      handler::readInt(body, "accountCardCommissionGlId", r.CommissionGlID) &&
      handler::readInt(body, "accountCardInterestGlId", r.InterestGlID) &&
      handler::readInt(body, "costCenterId", r.CostCenterID) && handler::readInt(body, "taxId", r.TaxID) &&
      handler::readText(body, "openingDate", r.OpeningDate) &&
      handler::readDecimal(body, "openingBalance", r.OpeningBalance) &&
      handler::readBool(body, "isDefaultForBranch", r.IsDefaultForBranch) &&
      handler::readInt(body, "nextChequeNum", r.NextChequeNum) &&
      handler::readText(body, "chequePrefix", r.ChequePrefix) &&
      handler::readInt(body, "chequeBookSize", r.ChequeBookSize) && handler::readText(body, "status", r.Status) &&
      handler::readDecimal(body, "withdrawLimit", r.WithdrawLimit) &&
      handler::readDecimal(body, "minBalance", r.MinBalance) &&
      handler::readDecimal(body, "creditLimit", r.CreditLimit) &&
      handler::readText(body, "lastReconciledDate", r.LastReconciledDate) &&
      handler::readDecimal(body, "lastReconciledBalance", r.LastReconciledBalance) &&
      handler::readText(body, "formType", r.FormType) && handler::readText(body, "notes1", r.Notes1) &&
      handler::readText(body, "notes2", r.Notes2) && handler::readText(body, "notes3", r.Notes3);
  if (!ok) return std::nullopt;
  return r;
}

// ownID is the account being changed, whose own name must not count as taken; 0 stands for a new
// account.
bool bankAccountNameExists(const core::Context& ctx, db::Tx& tx, std::string_view name, int64_t ownID) {
  return liveNameExists(ctx, tx, "bankAccount", "bankAccountName", name, ownID);
}

namespace {

// The account's cards take its journal lines: a live card that is no
// aggregate heading, "invalidAccountCard" otherwise.
std::optional<int64_t> postableCard(const core::Context& ctx, db::Tx& tx, std::optional<int64_t> id) {
  // An account may go without a card: an empty result skips the second check and is returned as it
  // is.
  auto card = ledger::validateAccountCardRef(ctx, tx, id);
  if (card) {
    // The check takes a run of ids, so the single card is wrapped in an array of one.
    const int64_t one[] = {*card};
    ledger::checkPostableCardsTx(ctx, tx, one);
  }
  return card;
}

}  // namespace

// Turns a request into the values to store, or fails at the first thing wrong. The order of the
// checks thus decides which error a request with several faults reports: the name first, then the
// fixed texts, then the references, then the dates.
BankAccountWrite normalizeBankAccountWrite(const core::Context& ctx, db::Tx& tx, int64_t ownID,
                                           const BankAccountWriteRequest& req) {
  BankAccountWrite w;
  w.Name = trimmed(req.Name);
  if (w.Name.empty()) org::fail(org::ErrNameRequired);
  // An id beyond the INTEGER range belongs to no row, so 0 goes to the query in its place; an
  // update with such an id is refused later as not found. Two writers at once can both pass this
  // test, which is why create and update also write under bankAccountNameRule.
  if (bankAccountNameExists(ctx, tx, w.Name, org::fitsIntegerKey(ownID) ? ownID : 0)) org::fail(org::ErrNameExists);
  w.Type = normalizeBankAccountType(req.Type);
  w.Status = normalizeBankAccountStatus(req.Status);
  w.FormType = normalizeBankAccountFormType(req.FormType);
  w.BankID = validateBankAccountBank(ctx, tx, req.BankID);
  w.BranchID = validateBankAccountBranch(ctx, tx, req.BranchID);
  w.CurrencyID = org::validateBranchCurrency(ctx, tx, req.CurrencyID);
  w.AccountCardGlID = postableCard(ctx, tx, req.AccountCardGlID);
  w.CommissionGlID = postableCard(ctx, tx, req.CommissionGlID);
  w.InterestGlID = postableCard(ctx, tx, req.InterestGlID);
  w.CostCenterID = ledger::validateCostCenterRef(ctx, tx, req.CostCenterID);
  w.TaxID = org::validateBranchTax(ctx, tx, req.TaxID);
  w.OpeningDate = core::parseAccountDate(req.OpeningDate);
  w.LastReconciledDate = core::parseAccountDate(req.LastReconciledDate);
  w.AccountNumber = trimmed(req.AccountNumber);
  w.Iban = trimmed(req.Iban);
  w.CorporateCode = trimmed(req.CorporateCode);
  w.ChequePrefix = trimmed(req.ChequePrefix);
  w.Notes1 = trimmed(req.Notes1);
  w.Notes2 = trimmed(req.Notes2);
  w.Notes3 = trimmed(req.Notes3);
  // An amount left out is stored as a number, not as null.
  w.OpeningBalance = decimalOr0(req.OpeningBalance);
  w.WithdrawLimit = decimalOr0(req.WithdrawLimit);
  w.MinBalance = decimalOr0(req.MinBalance);
  w.CreditLimit = decimalOr0(req.CreditLimit);
  w.LastReconciledBalance = decimalOr0(req.LastReconciledBalance);
  w.IsDefaultForBranch = req.IsDefaultForBranch.value_or(false);
  // INTEGER columns: a number beyond them is no cheque number either.
  const auto counter = [](const std::optional<int64_t>& v) {
    // Out-of-range counters are dropped, not refused: 250 is kept, while -5 gives null, and so
    // does 3000000000, which is positive but too large for the column.
    auto p = positiveOrNull(v);
    return p && org::fitsIntegerKey(*p) ? p : std::nullopt;
  };
  w.NextChequeNum = counter(req.NextChequeNum);
  w.ChequeBookSize = counter(req.ChequeBookSize);
  return w;
}

// Looks up which of the joined tables exist, as a query naming a missing one would fail. It works
// on the handle, not in a transaction, and its answer is a snapshot: a table created later counts
// only after another call.
BankAccountJoins bankAccountJoinsOf(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  BankAccountJoins j;
  j.Bank.present = db::tableExists(ctx, db, "bank");
  j.Branch.present = db::tableExists(ctx, db, "branch");
  j.Currency.present = db::tableExists(ctx, db, "currency");
  j.AccountCard.present = db::tableExists(ctx, db, "accountCard");
  j.CostCenter.present = db::tableExists(ctx, db, "costCenter");
  j.Tax.present = db::tableExists(ctx, db, "tax");
  return j;
}

std::optional<ojson> loadBankAccountRow(const core::Context& ctx, db::Tx& tx, const BankAccountJoins& joins,
                                        int64_t id) {
  // An id too large for the column can match no row, so it is answered as missing without being
  // bound.
  if (!org::fitsIntegerKey(id)) return std::nullopt;
  auto row = tx.query_row(ctx,
                          "SELECT " + rowColumns(joins) +
                              " WHERE g.\"bankAccountId\" = ? AND g.\"bankAccountIsDeleted\" IS DISTINCT FROM TRUE",
                          {id});
  if (!row) return std::nullopt;
  return scanRow(*row);
}

// Describes the table for the shared list functions. Built on first use and kept for the life of
// the program, so references to it may be held. The bank must stay the first joined entry, because
// byBankNameIds takes joined.front().
const ListedTable& bankAccountListed() {
  static const ListedTable::Joined joined[] = {
      {"COALESCE(b.\"bankTxt\", '')",
       "bankAccountBankId",
       {.table = "bank", .id = "bankId", .name = "bankTxt", .deleted = "bankIsDeleted", .emptyIsNone = true}},
      {"COALESCE(br.\"branchTxt\", '')",
       "bankAccountBranchId",
       {.table = "branch", .id = "branchId", .name = "branchTxt", .deleted = "branchIsDeleted", .emptyIsNone = true}}};
  // The three searched columns are the ones listBankAccounts filters on; change both lists
  // together.
  static const org::SearchedListed t{"bankAccount", "bankAccount",
                                     kSorts,        {"bankAccountName", "bankAccountNumber", "bankAccountIban"},
                                     true,          joined};
  return t.listed;
}

namespace {

// The live accounts of one bank, or of none, in id order down the (bank,
// id) index: the first n.
std::vector<int64_t> firstAccountsOfBank(const core::Context& ctx, db::Tx& tx, const db::Value* bank, int64_t n) {
  std::vector<int64_t> ids;
  // The arguments follow the order of the question marks: the row limit first, then the bank. With
  // no bank the condition is IS NULL and binds nothing more.
  std::vector<db::Value> args{n};
  if (bank) args.push_back(*bank);
  // Within one bank the leading sort column is constant, so the rows come in id order; naming it
  // lets the order match the (bank, id) index.
  for (auto r = tx.query(ctx,
                         fmt::format("SELECT FIRST ? g.\"bankAccountId\" FROM \"bankAccount\" g WHERE "
                                     "g.\"bankAccountIsDeleted\" IS DISTINCT FROM TRUE AND g.\"bankAccountBankId\" {} "
                                     "ORDER BY g.\"bankAccountBankId\", g.\"bankAccountId\"",
                                     bank ? "= ?" : "IS NULL"),
                         args);
       r.next();)
    ids.push_back(r.get_int64(0));
  return ids;
}

// A few banks sharing a rank (no live bank: deleted ones and none, or one
// name held by several) hold many accounts in id order: the first of each
// bank's down its index, merged, cost less than sorting them all. nullopt:
// the group is read as its order says.
constexpr size_t kMergedBanks = 16;
// A group of most accounts walked down the id's index (by) reads fewer
// (of allRows) than the merge would.
std::optional<std::vector<int64_t>> mergedBanksPage(const core::Context& ctx, db::Tx& tx, const org::PageGroup& g,
                                                    const std::string& by, int64_t allRows, int64_t skip, int64_t take) {
  // The group's condition names its banks, and "IS NULL" the accounts of none.
  if (g.params.size() > kMergedBanks || g.order.empty()) return std::nullopt;
  const bool none = g.condition.find(" IS NULL") != std::string::npos;
  // One stream for each named bank and one more for the accounts without any.
  const int64_t streams = static_cast<int64_t>(g.params.size()) + (none ? 1 : 0);
  // All the rows of the page may lie in one bank, so each stream must give its first skip + take
  // ids. With 3 streams, skip 40 and take 20 that makes up to 180 ids, worth reading only from a
  // group of more than 180 rows. A single stream is in id order already and needs no merge.
  if (streams < 2 || streams * (skip + take) >= g.rows) return std::nullopt;
  // Walking the id index passes about allRows / g.rows accounts for each one of the group, while
  // the merge reads one per stream. With 3 streams and 10000 accounts, a group of 4000 is walked
  // (12000 >= 10000) and a group of 1000 is merged (3000 < 10000).
  if (!g.walked.empty() && by == g.walked && streams * g.rows >= allRows) return std::nullopt;
  std::vector<int64_t> all;
  for (const db::Value& bank : g.params) {
    const auto part = firstAccountsOfBank(ctx, tx, &bank, skip + take);
    all.insert(all.end(), part.begin(), part.end());
  }
  if (none) {
    const auto part = firstAccountsOfBank(ctx, tx, nullptr, skip + take);
    all.insert(all.end(), part.begin(), part.end());
  }
  // Every stream gave its own first skip + take ids, so the first skip + take after sorting are
  // those of the whole group. An account has one bank, so different banks bring no id twice.
  std::sort(all.begin(), all.end());
  // Both ends are held within the ids gathered: skip 40 and take 20 over 55 ids give the last 15,
  // and a skip past the end gives an empty page.
  const auto from = std::min<size_t>(static_cast<size_t>(skip), all.size());
  const auto to = std::min<size_t>(from + static_cast<size_t>(take), all.size());
  return std::vector<int64_t>(all.begin() + static_cast<std::ptrdiff_t>(from),
                              all.begin() + static_cast<std::ptrdiff_t>(to));
}

// The page of every live account by the bank's name, as the joined sort
// gives it (the banks' groups from the kept count per bank), with a group
// of several banks merged, and the total; nullopt without the kept counts.
struct BankNamePage {
  int64_t total = 0;
  std::vector<int64_t> ids;
};
// Each return of nullopt comes before q is changed, so the caller can go on to the general path
// with the query as it was.
std::optional<BankNamePage> byBankNameIds(const core::Context& ctx, db::Tx& tx, const ListedTable& t,
                                          http::ListQuery& q, bool* due) {
  const ListedTable::Joined& bank = t.joined.front();
  const org::JoinedNameSort s = org::joinedNameSort(t, bank);
  const db::Querier querier(tx);
  const handler::KeptCount k = org::joinedNameKeptCount(s);
  // Asked before the counts are read, so a table with very many banks does not first load a count
  // for each.
  if (handler::keptCountKeysExceed(ctx, querier, k, 500)) return std::nullopt;
  // Both counts are asked for before either is tested, so one request can mark both as due.
  const auto rows = handler::keptCountTx(ctx, querier, org::listedKeptCount(t), {}, due);
  const auto counts = handler::keptCountsByIdTx(ctx, querier, k, due);
  if (!rows || !counts) return std::nullopt;
  const std::string column = "g.\"bankAccountBankId\"", id = "g.\"bankAccountId\"";
  // A group of one bank is ordered by bank and id, which an index on the pair can serve. For
  // several banks, "+ 0" turns the id into an expression, so the id's index is not used for the
  // order and the rows are sorted; severalWalked names the bare id for when walking that index is
  // cheaper.
  const org::TieOrder ties{.one = column + ", " + id,
                           .several = id + " + 0",
                           .severalWalked = id,
                           .none = column + ", " + id};
  auto groups = org::groupsByMasterName(ctx, tx, bank.master, *counts, column, ties);
  if (!groups) return std::nullopt;
  // Only the groups are turned round. Accounts of equal bank name stay in ascending id order in
  // both directions, which mergedBanksPage relies on with its ascending sort.
  if (q.SortDir == "desc") std::reverse(groups->begin(), groups->end());
  // The accounts of all groups together, needed by mergedBanksPage to weigh a walk down the id
  // index against a merge.
  int64_t all = 0;
  for (const auto& [key, n] : *counts) all += n;
  // Needs the total, and must come before the page is read, since the page's bounds are taken from
  // q.
  http::applyListAll(q, *rows);
  BankNamePage page{.total = *rows};
  // The callback is offered a group's part of the page; where it returns nullopt, the group is
  // read by its own order.
  page.ids = org::idsOfPageGroups(
      ctx, tx,
      "SELECT FIRST ? SKIP ? g.\"bankAccountId\" FROM \"bankAccount\" g WHERE g.\"bankAccountIsDeleted\" IS "
      "DISTINCT FROM TRUE",
      q, *groups, all, [&](const org::PageGroup& g, const std::string& by, int64_t skip, int64_t take) {
        return mergedBanksPage(ctx, tx, g, by, all, skip, take);
      });
  return page;
}

}  // namespace

ListPage listBankAccounts(const core::Context& ctx, db::Tx& tx, const BankAccountJoins& joins,
                          const http::ListQuery& query, std::string_view branchFilter, std::string_view formTypeFilter,
                          bool bySearchIndex) {
  ListPage page;
  page.Query = query;
  // A reference into the page, so what the sort and paging steps change in the query is what the
  // caller sends back.
  http::ListQuery& q = page.Query;
  std::string_view orderBy = org::applySortKey(q, kSortKeys, "g.\"bankAccountId\"");
  // Names of a table that does not exist sort as empty.
  if ((q.SortBy == "bank" && !joins.Bank.present) || (q.SortBy == "branch" && !joins.Branch.present)) {
    orderBy = "g.\"bankAccountId\"";
  }
  // Kept apart from the growing condition for the comparisons below: where == live means that
  // nothing narrows the list, and where == searchedWhere that at most the search does. Any new
  // filter must therefore add its text to where.
  const std::string live = " WHERE g.\"bankAccountIsDeleted\" IS DISTINCT FROM TRUE";
  std::string where = live;
  std::vector<db::Value> params;
  constexpr std::string_view searched[] = {"bankAccountName", "bankAccountNumber", "bankAccountIban"};
  org::appendSearchFilter(where, params, searched, q.Search);
  const std::string searchedWhere = where;
  // "abc", "0" and "-3" are ignored and leave the list unfiltered. A number beyond INTEGER, such
  // as 3000000000, still filters but binds 0, so the list comes out empty rather than whole.
  if (auto b = core::text::parse_int64(core::text::trim_space(branchFilter)); b && *b > 0) {
    where += " AND g.\"bankAccountBranchId\" = ?";
    params.emplace_back(org::fitsIntegerKey(*b) ? *b : int64_t{0});
  }
  // The text is not checked against kFormTypes; an unknown one just matches nothing. The cast
  // gives the parameter a width of its own, so a text longer than the column's 222 characters
  // compares as unequal instead of failing to fit.
  if (const std::string form = trimmed(formTypeFilter); !form.empty()) {
    where += " AND COALESCE(g.\"bankAccountFormType\", '') = CAST(? AS VARCHAR(8191))";
    params.emplace_back(form);
  }
  // By the bank's name alone: the banks' groups, a few banks of one rank
  // merged.
  if (where == live && orderBy == kSortKeys[0].orderBy && joins.Bank.present) {
    // The call may set CountDue and still return nothing; the flag then stays in the page while
    // fillListPage does the listing.
    if (auto byBank = byBankNameIds(ctx, tx, bankAccountListed(), q, &page.CountDue)) {
      page.TotalCount = byBank->total;
      // The joined rows are read only for the ids of this page, after their order has been
      // settled.
      org::appendRowsInIdOrder(ctx, tx, org::listedRowsSQL(bankAccountListed(), rowColumns(joins)), byBank->ids,
                               scanRow, page.Items);
      return page;
    }
  }
  // The two comparisons tell the shared code whether the list is narrowed at all, and whether by
  // nothing but the search.
  fillListPage(ctx, tx, page, bankAccountListed(), rowColumns(joins), where, params, where != live, orderBy, scanRow,
               bySearchIndex, where == searchedWhere);
  return page;
}

// The rule names the deleted flag, so it binds live accounts only and a deleted account's name can
// be used again.
const handler::LiveUnique& bankAccountNameRule() {
  static const handler::LiveUnique rule =
      handler::liveNameRule("bankAccount", "bankAccountName", "bankAccountIsDeleted");
  return rule;
}

ojson createBankAccount(const core::Context& ctx, db::Tx& tx, const BankAccountJoins& joins, int64_t userID,
                        const BankAccountWrite& w) {
  // The insert runs inside the guard, so a name taken by another writer since the check in
  // normalizeBankAccountWrite is still refused.
  const int64_t id = handler::refusingLiveDuplicates(tx, {&bankAccountNameRule()}, [&] {
    return insertAuditedRow(ctx, tx, "bankAccount", "bankAccount", dataColumns(w), userID);
  });
  return storedRow(ctx, tx, joins, id);
}

ojson updateBankAccount(const core::Context& ctx, db::Tx& tx, const BankAccountJoins& joins, int64_t userID, int64_t id,
                        const BankAccountWrite& w) {
  if (!org::fitsIntegerKey(id)) org::fail(org::ErrNotFound);
  // No row updated means that the account is missing or already deleted, and both are reported as
  // not found.
  if (handler::refusingLiveDuplicates(tx, {&bankAccountNameRule()}, [&] {
        return updateLiveAuditedRow(ctx, tx, "bankAccount", "bankAccount", dataColumns(w), userID, id);
      }) == 0) {
    org::fail(org::ErrNotFound);
  }
  return storedRow(ctx, tx, joins, id);
}

// The row is marked rather than removed; the loads and lists above then pass over it by their test
// of bankAccountIsDeleted.
void deleteBankAccount(const core::Context& ctx, db::Tx& tx, int64_t userID, int64_t id) {
  org::softDeleteLiveRow(ctx, tx, "bankAccount", userID, id);
}

}  // namespace qorvan::banking
