/*
 * Answers the ledger report routes: a handler ensures the tables and indexes its queries use,
 * parses the query string, reads in one transaction and pages the result into the reply. Both
 * aging routes run through one function. Its payable side shares payableAgingReply with the
 * start's read ahead, so both keep replies under the same keys, tied to a mark read in the
 * report's own snapshot. Reads only raise flags such as due; the background work they ask for is
 * started once the transaction is over.
 */
#include "ledger/ledger_report_http.hpp"

#include <chrono>
#include <ranges>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/handle_identity.hpp"
#include "db/schema.hpp"
#include "handler/app.hpp"
#include "handler/kept_counts.hpp"
#include "handler/reference_checks.hpp"
#include "handler/search_fill.hpp"
#include "handler/work.hpp"
#include "http/lists/list_query.hpp"
#include "http/lists/report_pager.hpp"
#include "ledger/account_card_schema.hpp"
#include "ledger/aging.hpp"
#include "ledger/card_period_tallies.hpp"
#include "ledger/journal_schema.hpp"
#include "ledger/ledger_reports.hpp"
#include "ledger/codes.hpp"

namespace qorvan::ledger {
namespace {

std::string queryText(const http::Ctx& c, std::string_view key) {
  return std::string(core::text::trim_space(c.req().query_param(key).value_or("")));
}

// A positive integer, else 0.
int64_t positiveQuery(const http::Ctx& c, std::string_view key) {
  // Text that is no number counts as missing: "abc", "-3" and "" all give 0. The foreign currency
  // report takes 0 as no filter, while the statement refuses it.
  const auto v = core::text::parse_int64(queryText(c, key));
  return v && *v > 0 ? *v : 0;
}

core::Time wallNow() {
  return core::Time::from_unix_nano(
      std::chrono::duration_cast<std::chrono::nanoseconds>(core::systemClock().wallNow().time_since_epoch()).count());
}

// Without "from" the range starts in 1970; without "to" it ends 24 hours from now, so entries
// dated later today still count.
ReportRange rangeOf(const http::Ctx& c) { return reportRangeOf(queryText(c, "from"), queryText(c, "to"), wallNow()); }

// The journal tables and the cards the reports join.
void ensureReportTables(handler::Work& w) {
  w.ensure(ensureAccountCardSchema);
  w.ensure(ensureJournalSchema);
}

// The payable reply but its instant, kept per query while the mark stands.
http::ListReply payableAgingReply(const core::Context& ctx, handler::App& app, db::Tx& tx, const std::string& database,
                                  const std::string& query, const http::ListQuery& q, core::Time asOf, bool* due) {
  // The query text is used as given, so the same parameters in another order are kept apart. The
  // start's read passes an empty query, which makes "payableAging|".
  const std::string key = "payableAging|" + query;
  // Not a query's key: those all start "payableAging|".
  const std::string partsKey = "payableAgingParts";
  // Read in the same transaction as the report, so a kept reply matches the snapshot it is kept
  // for. Without a mark nothing is looked up or kept.
  const std::optional<std::string> mark = payableAgingMark(ctx, tx, asOf, due);
  PayablePartsReuse parts;
  if (mark) {
    if (auto kept = app.replies.find(database, key, *mark)) return http::ListReply{200, *kept};
    // The parts key holds no query, so another search, sort or page under the same mark can reuse
    // them when its own reply is not kept.
    if (auto kept = app.replies.find(database, partsKey, *mark))
      parts.kept = std::make_shared<const PayableParts>(unpackPayableParts(*kept));
  }
  const AgingReport report =
      listAging(ctx, tx, AgingSide::Payable, asOf, q.Search, q.SortBy, q.SortDir, nullptr, mark ? &parts : nullptr);
  http::ListReply built = http::reportReply(report.Rows, report.Summary, q);
  if (mark && parts.read)
    app.replies.keep(database, partsKey, *mark, std::make_shared<const std::string>(packPayableParts(*parts.read)));
  // Replies of another status are not kept, so a refusal is built again each time.
  if (mark && built.status == 200)
    app.replies.keep(database, key, *mark, std::make_shared<const std::string>(built.body));
  return built;
}

// The aging ensures the documents it reads where their owners plugged the
// ensures in; it never creates an invoice table itself.
void listAging(http::Ctx& c, AgingSide side) {
  handler::Work w(c, handler::Timeout::Report);
  // A failed ensure is logged and the report goes on, for both sides.
  try {
    w.ensureReferences({"account"});
    if (side == AgingSide::Payable) w.ensureReferences({"purchaseInvoice", "paymentVoucher"});
    else w.ensureReferences({"salesInvoice", "salesInstallment", "receiptVoucher"});
  } catch (const std::exception& e) {
    core::log_warn("aging: a document ensure failed, the report reads what exists: {}", e.what());
  }
  if (side == AgingSide::Receivable) w.ensure(ensureAgingIndexes);
  else {
    try {
      w.ensure(ensurePayableAgingCounts);
    } catch (const std::exception& e) {
      // An ended context is passed on; with other failures the report still runs, only without
      // kept replies.
      if (!w.ctx().err().empty()) throw;
      core::log_warn("aging: counts of changes not ensured, the report is built each time: {}", e.what());
    }
  }
  http::ListQuery q = http::parseListQuery(c);
  if (q.SortBy.empty()) q.SortBy = std::string(agingDefaultSort(side));
  const core::Time asOf = wallNow().utc();
  bool due = false;
  http::ListReply r;
  if (side == AgingSide::Payable) {
    const std::string database = db::handleIdentity(w.ctx(), w.db());
    // The options make this a read-only snapshot although it runs through w.write: the mark and
    // the rows must see the same state.
    r = w.write(db::TxOptions::snapshot_read_only(), [&](db::Tx& tx) {
      return payableAgingReply(w.ctx(), w.app(), tx, database, c.req().query, q, asOf, &due);
    });
    if (due) settlePayableAgingCountsLater(w.ctx(), w.app().background, w.db());
  } else {
    auto report =
        w.read([&](db::Tx& tx) { return listAging(w.ctx(), tx, side, asOf, q.Search, q.SortBy, q.SortDir, &due); });
    if (due) settleAgingOpenInvoicesLater(w.ctx(), w.app().background, w.db());
    r = http::reportReply(report.Rows, report.Summary, q);
  }
  // The instant goes in last because kept bodies lack it: a reply kept earlier still carries this
  // request's time. The closing brace is cut and put back, so {"a":1} becomes
  // {"a":1,"asOf":"..."}; the leading comma relies on the object having a member already.
  if (r.status == 200 && !r.body.empty() && r.body.back() == '}') {
    r.body.pop_back();
    r.body += ",\"asOf\":" + nlohmann::json(core::formatDBTimeRFC3339(asOf)).dump() + "}";
  }
  c.json_text(r.status, std::move(r.body));
}

}  // namespace

void ListAPAging(http::Ctx& c) { listAging(c, AgingSide::Payable); }
void ListARAging(http::Ctx& c) { listAging(c, AgingSide::Receivable); }

void readPayableAgingAhead(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  handler::App* app = handler::appOf(ctx);
  // Only where the documents it reads are made already: a start makes no
  // table that only the report's first request would make.
  if (!app || !db::tableExists(ctx, db, "purchaseInvoice") || !db::tableExists(ctx, db, "paymentVoucher")) return;
  // What the report's route ensures before it reads, then its plain reply
  // built and kept under the mark of its snapshot, as the route keeps it.
  handler::ensureReferenceTables(app->referenceEnsures, ctx, db, {"account"});
  handler::ensureReferenceTables(app->referenceEnsures, ctx, db, {"purchaseInvoice", "paymentVoucher"});
  ensurePayableAgingCounts(ctx, db);
  // Changes a bulk write left unfolded are folded first: else the first
  // requests read their marks over them, or meet the fold.
  settlePayableAgingCounts(ctx, db);
  // These must equal what the route makes of a request without a query, default sort included,
  // since the reply is kept under that request's key.
  http::ListQuery q = http::parseListQuery(http::QueryParams{});
  q.SortBy = std::string(agingDefaultSort(AgingSide::Payable));
  const std::string database = db::handleIdentity(ctx, db);
  bool due = false;
  auto tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
  // The returned reply is dropped; the call is made for what it keeps in app->replies.
  payableAgingReply(ctx, *app, tx, database, "", q, wallNow().utc(), &due);
  tx.commit();
  if (due) settlePayableAgingCountsLater(ctx, app->background, db);
}

void ListAccountStatement(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  ensureReportTables(w);
  w.ensure(ensureJournalDateIndex);  // an opening from the first day reads down it
  const int64_t card = positiveQuery(c, "accountCardId");
  if (card <= 0) throw core::Error::coded(codes::kAccountCardRequired);
  const http::ListQuery q = http::parseListQuery(c);
  const ReportRange range = rangeOf(c);
  // The whole range is read even for one page, because each line's balance runs on from the lines
  // before it.
  auto st = w.read([&](db::Tx& tx) { return listAccountStatement(w.ctx(), tx, card, range, q.Search); });
  http::pageReportItems(c, st.Lines, st.Summary, q);
}

void ListTrialBalance(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  ensureReportTables(w);
  http::ListQuery q = http::parseListQuery(c);
  if (q.SortBy.empty()) q.SortBy = "code";
  w.ensure(ensureAccountCardPeriodTallySchema);
  w.ensure(ensureJournalDateIndex);
  w.ensure(ensureJournalStatusIndex);
  w.ensure(ensureTrialBalanceIndexes);
  const ReportRange range = rangeOf(c);
  // Without a search the index is neither ensured nor asked about.
  const bool searchByIndex =
      !q.Search.empty() && handler::searchIndexServes(w, q.Search, accountCardSearchIndex(),
                                                      "account card search index", ensureAccountCardSearch);
  // The kept sums, the lines after them and the drafts in one snapshot.
  bool due = false, labelsDue = false, labelsWanted = false;
  auto tb = w.write(db::TxOptions::snapshot_read_only(), [&](db::Tx& tx) {
    return listTrialBalancePage(
        w.ctx(), tx, range, q.Search, q.SortBy, q.SortDir, &due,
        [&](size_t rows) {
          // Called once the row count is known. A page that is too large becomes the empty range
          // {0, 0}, so no rows are sorted or labelled for it.
          const http::ReportPage p = http::reportPage(rows, q);
          return p.tooLarge ? std::pair<size_t, size_t>{} : std::pair{p.begin, p.end};
        },
        &labelsDue, searchByIndex, &labelsWanted);
  });
  if (due) foldAccountCardPeriodTalliesLater(w.ctx(), w.app().background, w.db());
  if (labelsDue) handler::settleKeptCountLater(w.ctx(), w.app().background, w.db(), trialCardLabelChanges());
  if (labelsWanted) readTrialBalanceLabelsLater(w.ctx(), w.app().background, w.db());
  // Every row of the report, those the page left out empty.
  static const TrialBalanceRow kLeftOut;
  // A lazy view with the report's full length, so paging counts right without building the other
  // rows. With RowCount 120, First 50 and 50 rows held, i = 70 gives Rows[20], while 10 and 110
  // give kLeftOut. The test against First comes first because the unsigned subtraction would wrap
  // below it.
  const auto rows = std::views::iota(size_t(0), tb.RowCount) | std::views::transform([&](size_t i) -> const auto& {
                      return i >= tb.First && i - tb.First < tb.Rows.size() ? tb.Rows[i - tb.First] : kLeftOut;
                    });
  http::pageReportItems(c, rows, tb.Summary, q);
}

void ListForeignCurrencyBalances(http::Ctx& c) {
  handler::Work w(c, handler::Timeout::Report);
  ensureReportTables(w);
  w.ensureReferences({"currency"});
  w.ensure(ensureForeignCurrencyCardIndex);
  http::ListQuery q = http::parseListQuery(c);
  if (q.SortBy.empty()) q.SortBy = "code";
  const ReportRange range = rangeOf(c);
  const int64_t branch = positiveQuery(c, "branchId"), currency = positiveQuery(c, "currencyId");
  // A branch or currency of 0 leaves that filter out. The rows come back ordered by card code,
  // then id; the requested sort is not passed to the read.
  auto fb =
      w.read([&](db::Tx& tx) { return listForeignCurrencyBalances(w.ctx(), tx, range, branch, currency, q.Search); });
  http::pageReportItems(c, fb.Rows, fb.Summary, q);
}

}  // namespace qorvan::ledger
