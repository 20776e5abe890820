/*
 * Answers the HTTP requests for cheque designs, banks, bank accounts, payment methods and card
 * types. Each handler reads what it needs from the request, ensures its tables, runs one
 * transaction through Work and replies from the result. The ensures come before the transaction,
 * and the flags saying which tables can be joined are taken after them. Replies are sent only once
 * the transaction call has returned, so a failure inside it leaves by exception with no success
 * reply written. Lists share listedPage and listReply; single rows share itemReply.
 */
#include "banking/handlers.hpp"

#include <nlohmann/json.hpp>

#include "banking/bank_accounts.hpp"
#include "banking/banks.hpp"
#include "banking/card_types.hpp"
#include "banking/cheque_designs.hpp"
#include "banking/payment_method_schema.hpp"
#include "banking/payment_methods.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "db/schema.hpp"
#include "db/text_search.hpp"
#include "handler/search_fill.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "org/branches.hpp"
#include "org/countries.hpp"
#include "masters/records.hpp"

namespace qorvan::banking {
namespace {

using handler::Work;

// A page of a listed table: its indexes (once per database; the warm-up
// makes them), the page in one snapshot for the kept count, and the count
// folded later when due.
template <typename F>
ListPage listedPage(Work& w, const ListedTable& t, F&& fn) {
  // The table description is captured by reference and used again for the later settling, so it
  // must outlive the request; the descriptions passed here come from accessor functions.
  w.ensure([&t](const core::Context& ctx, const std::shared_ptr<db::Database>& db) { ensureListedIndexes(ctx, db, t); });
  ListPage page = w.write(db::TxOptions::snapshot_read_only(), fn);
  // The page was read in a read-only transaction, so count work that is due is handed to the
  // background with the database handle and not done there.
  if (page.CountDue) settleListedLater(w.ctx(), w.app().background, w.db(), t);
  org::settleListedSearchLater(w.ctx(), w.app().background, w.db(), t,
                               {.SearchCountDue = page.SearchCountDue, .SearchToKeep = page.SearchToKeep});
  return page;
}

void ok(http::Ctx& c) { c.json(200, {{"status", "ok"}}); }

void itemReply(http::Ctx& c, int status, const ojson& item) {
  // Compact output with non-ASCII text left as UTF-8, so an Arabic name is sent as it is. The
  // replace handler turns invalid bytes into the replacement character; the default handler would
  // throw and lose the whole reply.
  c.json_text(status, ojson{{"status", "ok"}, {"item", item}}.dump(-1, ' ', false, ojson::error_handler_t::replace));
}

// Bank accounts and payment methods reply without the search key; the other lists use the default.
enum class ListKeys { WithSearch, WithoutSearch };

template <typename Page>
void listReply(http::Ctx& c, const Page& page, ListKeys keys = ListKeys::WithSearch) {
  http::ListReplyText text(page.Items.size());
  for (const auto& row : page.Items) text.add(row);
  // Taken from the page and not from the request, because the list function may have adjusted its
  // copy, for example the sort key.
  const http::ListQuery& q = page.Query;
  c.json_text(200, keys == ListKeys::WithSearch ? text.finish(q.Page, q.PageSize, page.TotalCount, q)
                                                : text.finishWithoutSearch(q.Page, q.PageSize, page.TotalCount, q));
}

// A table whose names a reply shows or whose rows a check reads: a failure
// of its owner's ensure leaves the names empty and the check refusing.
void ensureQuietly(const Work& w, std::string_view table, const handler::EnsureFn& fn) {
  try {
    // With a function given, that ensure runs; with an empty one, the table is ensured by its name
    // alone.
    fn ? w.ensure(fn) : w.ensureReferences({table});
  } catch (const core::Error& e) {
    // Only core::Error is swallowed. Any other exception still ends the request.
    core::log_warn("table {} left as it is, its ensure failed: {}", table, e.text());
  }
}

// The bank's own tables and the two it joins.
void ensureBankTables(const Work& w) {
  // These three are not quiet: if one fails, so does the request.
  w.ensure(ensureBankSchema);
  w.ensure(org::ensureCountrySchema);
  w.ensure(ensureBankChequeDesignSchema);
}

// Every table the account's reply joins is made when missing, so that a
// database without one still lists its accounts.
void ensureUnique(const Work& w, const handler::LiveUnique& rule) {
  // Wraps the rule in the signature that Work::ensure takes. The rule is captured by reference, so
  // pass one that lives on, as the static rule of the card types does.
  w.ensure([&rule](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
    handler::ensureLiveUnique(ctx, db, rule);
  });
}

BankAccountJoins prepareBankAccountTables(const Work& w) {
  // The order matters: the own table first, then the unique rule that is put on it, then the
  // joined tables, and last the flags that tell which of those exist. Failures of the first two
  // reach the caller, while a core::Error from a joined table is only logged.
  w.ensure(ensureBankAccountSchema);
  ensureUnique(w, bankAccountNameRule());
  ensureQuietly(w, "bank", ensureBankSchema);
  // These have no ensure function named here, so nullptr sends them through the lookup by table
  // name.
  for (std::string_view t : {"branch", "currency", "accountCard", "costCenter", "tax"}) ensureQuietly(w, t, nullptr);
  return bankAccountJoinsOf(w.ctx(), w.db());
}

CardTypeJoins prepareCardTypeTables(const Work& w) {
  // This also puts back missing standard card types, so a list request can insert rows before it
  // reads.
  w.ensure(ensureBankCardTypeSchema);
  ensureUnique(w, bankCardTypeNameRule());
  // If this fails, card types can still be listed, while a write that names an account card is
  // refused when the table does not exist.
  ensureQuietly(w, "accountCard", nullptr);
  return cardTypeJoinsOf(w.ctx(), w.db());
}

// The payment-method table with its standard tenders, and every table its
// reply joins or its writes check, made when missing where an owner's
// ensure is at hand.
PaymentMethodJoins preparePaymentMethodTables(const Work& w) {
  w.ensure(ensurePaymentMethodSchema);
  ensureUnique(w, paymentMethodNameRule());
  // Branch and bank have an ensure function at hand; the three tables in the loop below go by
  // name.
  ensureQuietly(w, "branch", org::ensureBranchSchema);
  ensureQuietly(w, "bank", ensureBankSchema);
  for (std::string_view t : {"accountCard", "costCenter", "currency"}) ensureQuietly(w, t, nullptr);
  return paymentMethodJoinsOf(w.ctx(), w.db());
}

}  // namespace

// ---- cheque designs -----------------------------------------------------

void ListBankChequeDesigns(http::Ctx& c) {
  Work w(c);
  w.ensure(ensureBankChequeDesignSchema);
  const http::ListQuery q = http::parseListQuery(c);
  listReply(c,
            listedPage(w, bankChequeDesignListed(), [&](db::Tx& tx) { return listBankChequeDesigns(w.ctx(), tx, q); }));
}

void CreateBankChequeDesign(http::Ctx& c) {
  // Parsed and normalized before any ensure or transaction, so a refused body costs no database
  // work.
  const ChequeDesignWrite d = normalizeChequeDesign(handler::body<ChequeDesignWriteRequest>(c));
  Work w(c);
  w.ensure(ensureBankChequeDesignSchema);
  // The name test and the insert share this transaction. The arguments are evaluated before
  // itemReply is entered, so 201 is written only after the write has succeeded.
  itemReply(c, 201, w.write([&](db::Tx& tx) { return createBankChequeDesign(w.ctx(), tx, w.user().ID, d); }));
}

void UpdateBankChequeDesign(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const ChequeDesignWrite d = normalizeChequeDesign(handler::body<ChequeDesignWriteRequest>(c));
  Work w(c);
  w.ensure(ensureBankChequeDesignSchema);
  itemReply(c, 200, w.write([&](db::Tx& tx) { return updateBankChequeDesign(w.ctx(), tx, w.user().ID, id, d); }));
}

void DeleteBankChequeDesign(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  w.ensure(ensureBankChequeDesignSchema);
  // Returns nothing to show, so the reply is the bare status, sent after the transaction.
  w.write([&](db::Tx& tx) { deleteBankChequeDesign(w.ctx(), tx, w.user().ID, id); });
  ok(c);
}

// ---- banks --------------------------------------------------------------

void ListBanks(http::Ctx& c) {
  Work w(c);
  ensureBankTables(w);
  const http::ListQuery q = http::parseListQuery(c);
  // Kept optional so that listBanks can tell a missing parentId from an empty one; the bank
  // account filters below treat both as empty text.
  const std::optional<std::string> parent = c.req().query_param("parentId");
  // Decided before the page's transaction is opened and passed in as a plain flag.
  const bool indexed = org::listedSearchServes(w, bankListed(), q.Search);
  listReply(c, listedPage(w, bankListed(), [&](db::Tx& tx) { return listBanks(w.ctx(), tx, q, parent, indexed); }));
}

void CreateBank(http::Ctx& c) {
  const BankWriteRequest b = normalizeBankWrite(handler::body<BankWriteRequest>(c));
  Work w(c);
  ensureBankTables(w);
  itemReply(c, 201, w.write([&](db::Tx& tx) { return createBank(w.ctx(), tx, w.user().ID, b); }));
}

void UpdateBank(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const BankWriteRequest b = normalizeBankWrite(handler::body<BankWriteRequest>(c));
  Work w(c);
  ensureBankTables(w);
  itemReply(c, 200, w.write([&](db::Tx& tx) { return updateBank(w.ctx(), tx, w.user().ID, id, b); }));
}

void DeleteBank(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  // A delete shows no joined names, so the bank's own table is enough here.
  w.ensure(ensureBankSchema);
  w.write([&](db::Tx& tx) { deleteBank(w.ctx(), tx, w.user().ID, id); });
  ok(c);
}

// ---- company bank accounts and cash boxes -------------------------------

void ListBankAccounts(http::Ctx& c) {
  Work w(c);
  const BankAccountJoins joins = prepareBankAccountTables(w);
  const http::ListQuery q = http::parseListQuery(c);
  // A missing parameter and an empty one both arrive as empty text.
  const std::string branch = c.req().query_param("branchId").value_or("");
  const std::string form = c.req().query_param("formType").value_or("");
  const bool indexed = org::listedSearchServes(w, bankAccountListed(), q.Search);
  listReply(c,
            listedPage(w, bankAccountListed(),
                       [&](db::Tx& tx) { return listBankAccounts(w.ctx(), tx, joins, q, branch, form, indexed); }),
            ListKeys::WithoutSearch);
}

void CreateBankAccount(http::Ctx& c) {
  const auto req = handler::body<BankAccountWriteRequest>(c);
  Work w(c);
  const BankAccountJoins joins = prepareBankAccountTables(w);
  // Normalizing takes the transaction, so it runs inside it, on the same data the insert then
  // sees. The 0 stands for a row that has no id yet. This create answers 200, where banks, designs
  // and card types answer 201.
  itemReply(c, 200, w.write([&](db::Tx& tx) {
    return createBankAccount(w.ctx(), tx, joins, w.user().ID, normalizeBankAccountWrite(w.ctx(), tx, 0, req));
  }));
}

void UpdateBankAccount(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const auto req = handler::body<BankAccountWriteRequest>(c);
  Work w(c);
  const BankAccountJoins joins = prepareBankAccountTables(w);
  itemReply(c, 200, w.write([&](db::Tx& tx) {
    // The normalization is an argument and so finishes before updateBankAccount starts; a refused
    // body is reported ahead of anything the update itself finds.
    return updateBankAccount(w.ctx(), tx, joins, w.user().ID, id, normalizeBankAccountWrite(w.ctx(), tx, id, req));
  }));
}

void DeleteBankAccount(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  w.ensure(ensureBankAccountSchema);
  w.write([&](db::Tx& tx) { deleteBankAccount(w.ctx(), tx, w.user().ID, id); });
  ok(c);
}

// ---- payment methods ----------------------------------------------------

void ListPaymentMethods(http::Ctx& c) {
  Work w(c);
  const PaymentMethodJoins joins = preparePaymentMethodTables(w);
  const http::ListQuery q = http::parseListQuery(c);
  const auto param = [&](const char* name) { return c.req().query_param(name).value_or(""); };
  // The three switches become booleans here, with a missing parameter read as empty text; the
  // branch stays text for the list function to interpret.
  const PaymentMethodFilters f{.ActiveOnly = queryFlagTrue(param("activeOnly")),
                               .SalesOnly = queryFlagTrue(param("salesOnly")),
                               .ExcludeCredit = queryFlagTrue(param("excludeCredit")),
                               .BranchID = param("branchId")};
  const bool indexed = org::listedSearchServes(w, paymentMethodListed(), q.Search);
  listReply(c,
            listedPage(w, paymentMethodListed(),
                       [&](db::Tx& tx) { return listPaymentMethods(w.ctx(), tx, joins, q, f, indexed); }),
            ListKeys::WithoutSearch);
}

void GetPaymentMethod(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  const PaymentMethodJoins joins = preparePaymentMethodTables(w);
  auto row = w.read([&](db::Tx& tx) { return loadPaymentMethodRow(w.ctx(), tx, joins, id); });
  // The load reports a missing row as an empty result, and only here does that become notFound.
  if (!row) org::fail(org::ErrNotFound);
  itemReply(c, 200, *row);
}

void CreatePaymentMethod(http::Ctx& c) {
  const auto req = handler::body<PaymentMethodWriteRequest>(c);
  Work w(c);
  const PaymentMethodJoins joins = preparePaymentMethodTables(w);
  // As with bank accounts, the body is normalized inside the write transaction, with 0 for the id
  // of a new row, and the reply is 200.
  itemReply(c, 200, w.write([&](db::Tx& tx) {
    return createPaymentMethod(w.ctx(), tx, joins, w.user().ID, normalizePaymentMethodWrite(w.ctx(), tx, 0, req));
  }));
}

void UpdatePaymentMethod(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const auto req = handler::body<PaymentMethodWriteRequest>(c);
  Work w(c);
  const PaymentMethodJoins joins = preparePaymentMethodTables(w);
  // The path id goes to both calls: the normalization has to know which row is being changed, and
  // the update writes it.
  itemReply(c, 200, w.write([&](db::Tx& tx) {
    return updatePaymentMethod(w.ctx(), tx, joins, w.user().ID, id, normalizePaymentMethodWrite(w.ctx(), tx, id, req));
  }));
}

void DeletePaymentMethod(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  // Only the table itself is ensured; the joined tables and the name rule play no part in marking
  // a row deleted.
  w.ensure(ensurePaymentMethodSchema);
  w.write([&](db::Tx& tx) { deletePaymentMethod(w.ctx(), tx, w.user().ID, id); });
  ok(c);
}

// ---- card types ---------------------------------------------------------

void ListBankCardTypes(http::Ctx& c) {
  Work w(c);
  const CardTypeJoins joins = prepareCardTypeTables(w);
  const http::ListQuery q = http::parseListQuery(c);
  // The flag changes only how the search is carried out; the rows found are the same either way.
  const bool indexed = org::listedSearchServes(w, bankCardTypeListed(), q.Search);
  listReply(c, listedPage(w, bankCardTypeListed(),
                          [&](db::Tx& tx) { return listBankCardTypes(w.ctx(), tx, joins, q, indexed); }));
}

void CreateBankCardType(http::Ctx& c) {
  // Name and numbers are settled here without the database. The two account cards can only be
  // checked later, inside the transaction of createBankCardType.
  const CardTypeWrite t = normalizeCardTypeWrite(handler::body<CardTypeWriteRequest>(c));
  Work w(c);
  const CardTypeJoins joins = prepareCardTypeTables(w);
  itemReply(c, 201, w.write([&](db::Tx& tx) { return createBankCardType(w.ctx(), tx, joins, w.user().ID, t); }));
}

void UpdateBankCardType(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  const CardTypeWrite t = normalizeCardTypeWrite(handler::body<CardTypeWriteRequest>(c));
  Work w(c);
  const CardTypeJoins joins = prepareCardTypeTables(w);
  // The body replaces the whole row, so a client has to send the fields it wants to keep.
  itemReply(c, 200, w.write([&](db::Tx& tx) { return updateBankCardType(w.ctx(), tx, joins, w.user().ID, id, t); }));
}

void DeleteBankCardType(http::Ctx& c) {
  const int64_t id = handler::pathID(c);
  Work w(c);
  // Unlike the other card type handlers, this one needs no join flags, so it skips
  // prepareCardTypeTables.
  w.ensure(ensureBankCardTypeSchema);
  w.write([&](db::Tx& tx) { deleteBankCardType(w.ctx(), tx, w.user().ID, id); });
  ok(c);
}

}  // namespace qorvan::banking
