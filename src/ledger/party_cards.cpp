/*
 * Ledger side of a party: makes, renames and soft-deletes the account card a party owns, works out
 * and posts its opening balance, checks whether it may be deleted, and inserts or patches seed
 * parties. Work runs in the caller's transaction or querier, and nothing here commits. A card is
 * tied to its party twice: the card holds the party's id as owner, and the party row holds the
 * card's id. So the party is inserted first, its card next, the link back last, and the opening
 * journal after that, since its stamp is read from the stored row. Refusals leave as coded errors,
 * while a few side steps log a warning and go on.
 */
#include "ledger/party_cards.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "core/clock.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/names.hpp"
#include "db/schema.hpp"
#include "ledger/account_card_checks.hpp"
#include "ledger/errors.hpp"
#include "ledger/input.hpp"
#include "ledger/journal_schema.hpp"
#include "ledger/journal_writer.hpp"
#include "org/branch_currency.hpp"
#include "handler/codes.hpp"

namespace qorvan::ledger {
namespace {

// Bounds the search for a free child code: with 7 as the highest number in use, 8 to 5007 are
// tried before the call gives up with ErrCodeExists.
constexpr int kChildCodeCandidates = 5000;

// Reads the first column of the first row; a query that yields no row counts as 0.
int64_t count(const core::Context& ctx, db::Tx& tx, std::string_view sql, db::Params params) {
  auto row = tx.query_row(ctx, sql, params);
  return row ? row->get_int64(0) : 0;
}

core::CivilTime localNow() {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(core::systemClock().wallNow().time_since_epoch()).count();
  return core::LocalCivil(core::Time::from_unix_nano(ns));
}

// The party's branch and its card's currency and rate; 0 where a read fails.
JournalCurrencyStamp partyStamp(const core::Context& ctx, db::Tx& tx, int64_t partyID) {
  // Two sources in turn: the party's card first, then the base currency of its branch. A failure
  // in either is logged and the stamp stays poorer, so the opening balance can still be posted.
  JournalCurrencyStamp s;
  s.ExchangeRate = core::Decimal();
  try {
    auto row = tx.query_row(ctx,
                            "SELECT a.\"accountBranchId\", c.\"accountCardCurrencyId\", c.\"accountCardCurrencyRate\" "
                            "FROM \"account\" a LEFT JOIN \"accountCard\" c ON c.\"accountCardId\" = "
                            "a.\"accountAccountCardId\" WHERE a.\"accountId\" = ?",
                            {partyID});
    // The LEFT JOIN keeps the party's row when it has no card, so the branch is still read and the
    // currency columns come back null, taken as 0.
    if (row) {
      s.BranchID = row->opt_int64(0).value_or(0);
      s.CurrencyID = row->opt_int64(1).value_or(0);
      s.ExchangeRate = row->opt_decimal(2).value_or(core::Decimal());
    }
  } catch (const core::Error& e) {
    core::log_warn("opening balance of party {}: stamped without branch and currency: {}", partyID, e.what());
    // Throws away what was read before the failure, so a branch is never paired with a currency
    // that could not be read.
    s = JournalCurrencyStamp{};
  }
  s = normalizeJournalStamp(s);
  // Reached when the card gave no currency but the branch is known; the branch's base currency is
  // then used at kRateOne.
  if (s.CurrencyID <= 0 && s.BranchID > 0) {
    try {
      s.CurrencyID = org::resolveBranchBaseCurrency(ctx, tx, s.BranchID).ID;
      s.ExchangeRate = kRateOne;
    } catch (const std::exception& e) {
      core::log_warn("opening balance of party {}: branch {} has no base currency, posted without one: {}", partyID,
                     s.BranchID, e.what());
      s.CurrencyID = 0;
    }
  }
  return s;
}

}  // namespace

// Returns a signed amount, credit positive and debit negative, the convention
// ensurePartyOpeningJournal expects. The sign sent in openingBalance is dropped and the side
// decides: -250 with side "D" gives 250, then -250; with no side it gives +250. A plain balance is
// used when openingBalance is absent and keeps its own sign.
core::Decimal resolveOpeningBalanceSigned(const AccountWriteRequest& req) {
  if (auto opening = req.number("openingBalance")) {
    const core::Decimal a = opening->abs();
    // Zero returns before the side is read, so an unknown side is refused just for a nonzero
    // amount; balance is not consulted either.
    if (a.is_zero()) return {};
    const std::string side = core::text::to_lower(trimmed(req.text("openingBalanceSide")));
    if (side.empty() || side == "c" || side == "credit") return a;
    if (side == "d" || side == "debit") return -a;
    fail(ErrInvalidOpeningBalanceSide);
  }
  if (auto balance = req.number("balance")) return *balance;
  return {};
}

// A positive requested id is returned without a lookup; otherwise the default parent of the party
// type is used.
int64_t resolvePartyParentID(const core::Context& ctx, db::Tx& tx, int partyType, std::optional<int64_t> requested) {
  if (requested && *requested > 0) return *requested;
  try {
    const PartyParentCard p = defaultPartyParentCard(ctx, tx, partyType);
    if (p.ID <= 0) fail(ErrParentAccountCardRequired);
    return p.ID;
  } catch (const core::Error& e) {
    // Two reasons why the default parent cannot serve are reported as one, a parent card being
    // required. Other errors, the one raised in the try block included, pass on unchanged.
    if (e.is(ErrInvalidAccountCardParent) || e.is(ErrParentMustBeAggregate)) fail(ErrParentAccountCardRequired);
    throw;
  }
}

// Proposes parent code, dash and the next number, padded to at least three digits. With live cards
// "1201-001" and "1201-007", parent "1201" gives "1201-008"; after 999 comes "1201-1000". Gaps are
// not filled, and an empty parent code falls back to "AC". Soft-deleted cards are left out of both
// queries, so their codes can be given again.
std::string suggestChildAccountCardCode(const core::Context& ctx, db::Tx& tx, std::string_view parentCode) {
  std::string prefix = trimmed(parentCode);
  if (prefix.empty()) prefix = "AC";
  const std::string stem = prefix + "-";
  int64_t highest = 0;
  {
    // The block ends the result set before the counts below run on the same transaction.
    db::Rows rows = tx.query(ctx,
                             "SELECT \"accountCardCode\" FROM \"accountCard\" "
                             "WHERE \"accountCardIsDeleted\" IS DISTINCT FROM TRUE");
    while (rows.next()) {
      const std::string code = trimmed(rows.opt_string(0).value_or(""));
      // Needs the exact stem and at least one character after it; a rest that does not parse as a
      // number is passed over.
      if (code.size() <= stem.size() || code.compare(0, stem.size(), stem) != 0) continue;
      if (auto n = core::text::parse_int64(std::string_view(code).substr(stem.size()))) highest = std::max(highest, *n);
    }
  }
  for (int64_t n = highest + 1; n <= highest + kChildCodeCandidates; ++n) {
    std::string candidate = fmt::format("{}{:03d}", stem, n);
    // The scan above compares the stem case-sensitively, this check ignores case. For stem "AC-",
    // a card "ac-001" does not raise the highest number, but it makes "AC-001" count as taken
    // here, so the loop moves on to "AC-002".
    if (count(ctx, tx,
              "SELECT COUNT(*) FROM \"accountCard\" WHERE \"accountCardIsDeleted\" IS DISTINCT FROM TRUE "
              "AND LOWER(TRIM(COALESCE(\"accountCardCode\", ''))) = LOWER(CAST(? AS VARCHAR(8191)))",
              {candidate}) == 0) {
      return candidate;
    }
  }
  fail(ErrCodeExists);
}

// Needs the party's id, so the party row must already be inserted. The owner column set here is
// what the rename and the soft delete below match on; writing the card's id into the party row is
// left to the caller.
ManagedCard insertManagedPartyAccountCard(const core::Context& ctx, db::Tx& tx, int64_t partyID,
                                          std::string_view partyName, int64_t parentID, std::string_view parentCode,
                                          int64_t userID) {
  ManagedCard card;
  card.Code = suggestChildAccountCardCode(ctx, tx, parentCode);
  card.ID = tx.query_row(ctx,
                         "INSERT INTO \"accountCard\" (\"accountCardCode\", \"accountCardTxt\", "
                         "\"accountCardIsActive\", \"accountCardType\", \"accountCardMainParentId\", "
                         "\"accountCardOwnerAccountId\", \"accountCardIsDeleted\", \"accountCardUserId\") "
                         "VALUES (?, ?, TRUE, 'detail', ?, ?, FALSE, ?) RETURNING \"accountCardId\"",
                         {card.Code, trimmed(partyName), parentID, partyID, writerID(userID)})
                ->get_int64(0);
  return card;
}

// The owner condition limits the rename to a card this party owns: a card that is merely linked
// keeps its name, and the update then touches no row without failing.
void syncManagedAccountCardName(const core::Context& ctx, db::Tx& tx, int64_t partyID, int64_t cardID,
                                std::string_view name, int64_t userID) {
  // An id that fitsIntegerColumn refuses ends the call quietly, with the same outcome as an id
  // that matches no row.
  if (!fitsIntegerColumn(cardID) || !fitsIntegerColumn(partyID)) return;
  tx.exec(ctx,
          "UPDATE \"accountCard\" SET \"accountCardTxt\" = ?, \"accountCardUserId\" = ?, "
          "\"accountCardDateTime\" = CURRENT_TIMESTAMP WHERE \"accountCardId\" = ? "
          "AND \"accountCardOwnerAccountId\" = ? AND \"accountCardIsDeleted\" IS DISTINCT FROM TRUE",
          {trimmed(name), writerID(userID), cardID, partyID});
}

// Goes by owner, not by the card id in the party row, so all live cards the party owns are marked
// and a linked card of another owner stays. A second call finds no live card and leaves the first
// deletion's user and time as they are.
void softDeleteManagedAccountCard(const core::Context& ctx, db::Tx& tx, int64_t partyID, int64_t userID) {
  tx.exec(ctx,
          "UPDATE \"accountCard\" SET \"accountCardIsDeleted\" = TRUE, \"accountCardUserId\" = ?, "
          "\"accountCardDateTime\" = CURRENT_TIMESTAMP WHERE \"accountCardOwnerAccountId\" = ? "
          "AND \"accountCardIsDeleted\" IS DISTINCT FROM TRUE",
          {writerID(userID), partyID});
}

// Fails with ErrJournalSchemaMissing when the table lacks the column, whatever table is asked
// about, so that a later statement does not fail on it with a raw database error.
void ensureColumnTx(const core::Context& ctx, db::Tx& tx, std::string_view table, std::string_view column) {
  const std::string t = db::shortName(table), c = db::shortName(column);
  // The separator in the key keeps table and column apart: "ab" with "c" and "a" with "bc" would
  // otherwise share one answer.
  const int64_t n =
      db::rememberedTxAnswer(ctx, tx, "ledger.ensureColumnTx\x1f" + t + "\x1f" + c, [&]() -> std::optional<int64_t> {
        // Firebird pads the names in its system tables with blanks, hence TRIM, and stores names
        // created without quotes in upper case, hence the two spellings.
        return count(ctx, tx,
                     "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE "
                     "TRIM(RDB$RELATION_NAME) IN (?, UPPER(?)) "
                     "AND TRIM(RDB$FIELD_NAME) IN (?, UPPER(?))",
                     {t, t, c, c});
      });
  if (n == 0) fail(ErrJournalSchemaMissing);
}

// Posts a balanced entry of two lines, the party's card against the opening balance card. With
// +250 the party is credited 250 and the opening card debited 250; with -250 the sides swap. A
// party can hold one live opening entry, and a second attempt fails with
// ErrOpeningBalanceAlreadyPosted.
void ensurePartyOpeningJournal(const core::Context& ctx, db::Tx& tx, int64_t partyID, int64_t cardID, int64_t userID,
                               core::Decimal signedAmount) {
  const core::Decimal amount = signedAmount.abs();
  if (amount.micros() == 0) return;  // below 0.0000005 once rounded to 6 places
  // The schema checks come before the first journal read, so a missing table or column shows as a
  // schema error.
  ensureJournalSchemaTx(ctx, tx);
  ensureColumnTx(ctx, tx, "journalEntryLine", "journalEntryLineAccountId");
  ensureColumnTx(ctx, tx, "journalEntryLine", "journalEntryLineCostCenterId");
  if (liveJournalOfSource(ctx, tx, kOpeningBalanceSource, partyID)) fail(ErrOpeningBalanceAlreadyPosted);
  const int64_t openingCard = accountCardIDByCode(ctx, tx, kOpeningBalanceCardCode);
  const bool credit = signedAmount.micros() > 0;

  JournalEntryWrite e;
  e.DocumentNo = fmt::format("JE-OB-{}", partyID);
  e.Date = localNow();
  e.SourceType = std::string(kOpeningBalanceSource);
  // Source type and party id together are the key the duplicate check above looks up.
  e.SourceID = partyID;
  e.Notes = "Party opening balance";
  e.UserID = userID;
  JournalLineWrite party{.AccountCardID = cardID, .AccountID = partyID, .Notes = "Party"};
  JournalLineWrite opening{.AccountCardID = openingCard, .Notes = "Opening balance"};
  (credit ? party.Credit : party.Debit) = amount;
  (credit ? opening.Debit : opening.Credit) = amount;
  e.Lines = {party, opening};
  // Read from the stored party row, so the card must be linked there before this call; without the
  // link the join finds no currency and the branch's base currency is taken instead.
  e.Stamp = partyStamp(ctx, tx, partyID);
  e.Stamp.DocDebitTotal = e.Stamp.DocCreditTotal = amount;
  // The writer can also report the entry as already posted; that gets the same error as the
  // earlier check.
  if (writeJournalEntryTx(ctx, tx, e).AlreadyPosted) fail(ErrOpeningBalanceAlreadyPosted);
}

// Asks for one row instead of a count, so the database can stop at the first hit. A line counts
// while both it and its entry are not deleted; with no journal table yet the answer is false.
bool cardCarriesJournalLines(const core::Context& ctx, db::Tx& tx, int64_t cardID) {
  if (cardID <= 0 || !db::tableExistsQuick(ctx, tx, "journalEntryLine")) return false;
  return tx
      .query_row(ctx,
                 "SELECT FIRST 1 1 FROM \"journalEntryLine\" l JOIN \"journalEntry\" e ON e.\"journalEntryId\" = "
                 "l.\"journalEntryId\" AND e.\"journalEntryIsDeleted\" IS DISTINCT FROM TRUE "
                 "WHERE l.\"journalEntryLineAccountCardId\" = ? AND l.\"journalEntryLineIsDeleted\" IS DISTINCT FROM TRUE",
                 {cardID})
      .has_value();
}

// Refuses by throwing and returns quietly when deletion may go on. Posted purchase invoices are
// checked first and block any party; drafts and deleted invoices do not.
void checkAccountDeletionUsage(const core::Context& ctx, db::Tx& tx, int64_t partyID,
                               std::optional<int64_t> ownedCardID) {
  // A count that cannot run (its table not created yet) counts nothing.
  auto counted = [&](std::string_view table, std::string_view sql, db::Params params) -> int64_t {
    try {
      if (!db::tableExistsQuick(ctx, tx, table)) return 0;
      return count(ctx, tx, sql, params);
    } catch (const core::Error& e) {
      core::log_warn("party {} delete check on {} counted as none: {}", partyID, table, e.what());
      return 0;
    }
  };
  if (counted("purchaseInvoice",
              "SELECT COUNT(*) FROM \"purchaseInvoice\" WHERE \"purchaseInvoiceVendorId\" = ? "
              "AND \"purchaseInvoiceStatus\" = 'Posted' AND \"purchaseInvoiceIsDeleted\" IS DISTINCT FROM TRUE",
              {partyID}) > 0) {
    fail(ErrAccountInUsePosted);
  }
  // Both journal counts below, the one by party id too, apply to a party with a card of its own.
  if (!ownedCardID || *ownedCardID <= 0) return;
  constexpr std::string_view kLines =
      "SELECT COUNT(*) FROM \"journalEntryLine\" l JOIN \"journalEntry\" e ON e.\"journalEntryId\" = l.\"journalEntryId\" "
      "AND e.\"journalEntryIsDeleted\" IS DISTINCT FROM TRUE WHERE l.\"journalEntryLineIsDeleted\" IS DISTINCT FROM TRUE "
      "AND ";
  // The first count finds lines on the owned card; the second finds lines that name the party on
  // whatever card they sit.
  if (counted("journalEntryLine", std::string(kLines) + "l.\"journalEntryLineAccountCardId\" = ?", {*ownedCardID}) > 0 ||
      counted("journalEntryLine", std::string(kLines) + "l.\"journalEntryLineAccountId\" = ?", {partyID}) > 0) {
    fail(ErrAccountInUseJournal);
  }
}

// Best effort: as noexcept promises, a failure does not reach the caller, so the party's own
// deletion is not stopped by its child rows.
void softDeletePartyChildren(const core::Context& ctx, db::Tx& tx, int64_t partyID, int64_t userID) noexcept {
  for (std::string_view table : {"accountBankDetails", "accountDocument"}) {
    // The try sits inside the loop, so a failure on the bank details still lets the documents be
    // handled.
    try {
      if (!db::tableExistsQuick(ctx, tx, table)) continue;
      const std::string t(table);
      // Column names are built from the table name, such as accountDocument giving
      // accountDocumentIsDeleted, so a table added to the list must follow that naming.
      // Identifiers come from the fixed list; the ids are bound as parameters.
      tx.exec(ctx,
              fmt::format("UPDATE {0} SET {1} = TRUE, {2} = ?, {3} = CURRENT_TIMESTAMP WHERE {4} = ? "
                          "AND {1} IS DISTINCT FROM TRUE",
                          db::quote_ident(t), db::quote_ident(t + "IsDeleted"), db::quote_ident(t + "UserId"),
                          db::quote_ident(t + "DateTime"), db::quote_ident(t + "AccountId")),
              {writerID(userID), partyID});
    } catch (const std::exception& e) {
      core::log_warn("party {} deleted without soft-deleting its {} rows: {}", partyID, table, e.what());
    }
  }
}

// The fields must match accountWriteColumns in number and order, because values are bound by
// position.
int64_t insertAccountReturningID(const core::Context& ctx, db::Tx& tx, const std::vector<db::Value>& fields,
                                 int64_t userID) {
  // Built once, on the first call, and shared by later ones. For columns a and b it reads (a, b,
  // accountIsDeleted, accountUserId) with values (?, ?, FALSE, ?).
  static const std::string sql = [] {
    std::string cols, marks;
    for (auto c : accountWriteColumns()) {
      cols += db::quote_ident(c) + ", ";
      marks += "?, ";
    }
    return "INSERT INTO \"account\" (" + cols + "\"accountIsDeleted\", \"accountUserId\") VALUES (" + marks +
           "FALSE, ?) RETURNING \"accountId\"";
  }();
  std::vector<db::Value> params(fields);
  // FALSE is written into the statement, so the user is the one parameter that follows the fields.
  params.push_back(writerID(userID));
  return tx.query_row(ctx, sql, params)->get_int64(0);
}

// Can be run again: a live party of the same type and code, compared without case or outer blanks,
// is patched and its id returned. Its name, branch and card are then left alone.
int64_t insertSeedPartyAccount(const core::Context& ctx, db::Tx& tx, int partyType, std::string_view code,
                               std::string_view name, int64_t branchID, const SeedPartyAccountOptions& opts) {
  const std::string key = core::text::to_lower(trimmed(code));
  auto found = tx.query_row(ctx,
                            "SELECT FIRST 1 \"accountId\" FROM \"account\" WHERE \"accountType\" = ? "
                            "AND LOWER(TRIM(COALESCE(\"accountCode\", ''))) = ? "
                            "AND \"accountIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"accountId\"",
                            {static_cast<int64_t>(partyType), key});
  if (found) {
    const int64_t id = found->get_int64(0);
    patchSeedPartyAccountExisting(ctx, tx, id, opts);
    return id;
  }
  const auto& parents = defaultPartyParentCardCode();
  auto parent = parents.find(partyType);
  // Both the type and the parent card are settled before the first insert, so a failure here has
  // written no party.
  if (parent == parents.end()) throw core::Error::coded(codes::kInvalidType);
  const int64_t parentID = accountCardIDByCode(ctx, tx, parent->second);

  AccountWriteRequest req;
  req.Texts["code"] = std::string(trimmed(code));
  req.Texts["txt"] = std::string(trimmed(name));
  req.Bools["isActive"] = true;
  req.Texts["gender"] = std::string(trimmed(opts.Gender));
  req.Texts["typeName"] = std::to_string(partyType);
  req.Bools["createSubAccountCard"] = true;
  if (branchID > 0) req.Ints["branchId"] = branchID;
  if (opts.DepartmentID > 0) req.Ints["departmentId"] = opts.DepartmentID;
  if (opts.EmployerID > 0) req.Ints["employerId"] = opts.EmployerID;
  if (opts.ShowInReception) req.Bools["showInReception"] = true;
  req.Texts["birthDate"] = std::string(trimmed(opts.BirthDate));
  if (opts.phone1) req.Texts["phone1"] = *opts.phone1;
  if (opts.address) req.Texts["address"] = *opts.address;
  // The card needs the party's id as its owner and the party needs the card's id, hence insert,
  // insert, then the update that closes the circle.
  const int64_t id = insertAccountReturningID(ctx, tx, accountWriteFields(req, partyType), 1);
  const ManagedCard card = insertManagedPartyAccountCard(ctx, tx, id, name, parentID, parent->second, 1);
  tx.exec(ctx,
          "UPDATE \"account\" SET \"accountAccountCardId\" = ?, \"accountCreateSubAccountCard\" = TRUE "
          "WHERE \"accountId\" = ?",
          {card.ID, id});
  return id;
}

// Two rules apply. Phone and address overwrite the stored value whenever the option is present,
// even with an empty text. The other options replace it just when they carry something, so a seed
// run does not blank what is stored.
void patchSeedPartyAccountExisting(const core::Context& ctx, const db::Querier& e, int64_t partyID,
                                   const SeedPartyAccountOptions& opts) {
  const std::string gender(trimmed(opts.Gender));
  const std::string birth(trimmed(opts.BirthDate));
  if (partyID <= 0) return;
  if (opts.phone1) {
    e.exec(ctx, "UPDATE \"account\" SET \"accountPhone1\" = ? WHERE \"accountId\" = ?", {*opts.phone1, partyID});
  }
  if (opts.address) {
    e.exec(ctx, "UPDATE \"account\" SET \"accountAddress\" = ? WHERE \"accountId\" = ?", {*opts.address, partyID});
  }
  if (opts.DepartmentID <= 0 && !opts.ShowInReception && gender.empty() && birth.empty() && opts.EmployerID <= 0) {
    return;
  }
  // Stays null when the date is empty or does not parse, and the COALESCE below then keeps the
  // stored birth date.
  db::Value birthDate;
  if (!birth.empty()) {
    if (auto t = core::parseAccountDate(birth)) birthDate = db::Value(core::LocalCivil(*t));
  }
  // An option not given is bound as null and COALESCE falls back to the column: DepartmentID 0
  // keeps a stored 12, DepartmentID 5 replaces it. The reception flag can be turned on here but
  // not off.
  e.exec(ctx,
         "UPDATE \"account\" SET "
         "\"accountDepartmentId\" = COALESCE(CAST(? AS INTEGER), \"accountDepartmentId\"), "
         "\"accountShowInReception\" = CASE WHEN CAST(? AS BOOLEAN) THEN TRUE ELSE \"accountShowInReception\" END, "
         "\"accountGender\" = COALESCE(CAST(? AS VARCHAR(222)), \"accountGender\"), "
         "\"accountBirthDate\" = COALESCE(CAST(? AS TIMESTAMP), \"accountBirthDate\"), "
         "\"accountEmployerId\" = COALESCE(CAST(? AS INTEGER), \"accountEmployerId\") "
         "WHERE \"accountId\" = ? AND \"accountIsDeleted\" IS DISTINCT FROM TRUE",
         {opts.DepartmentID > 0 ? db::Value(opts.DepartmentID) : db::Value(), opts.ShowInReception,
          gender.empty() ? db::Value() : db::Value(gender), birthDate,
          opts.EmployerID > 0 ? db::Value(opts.EmployerID) : db::Value(), partyID});
}

}  // namespace qorvan::ledger
