#include "ledger/journal_read.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/querier.hpp"
#include "db/row_memo.hpp"
#include "db/schema.hpp"
#include "db/text_search.hpp"
#include "handler/doc_numbers.hpp"
#include "handler/page_marks.hpp"
#include "ledger/errors.hpp"
#include "ledger/input.hpp"
#include "ledger/journal_schema.hpp"
#include "ledger/journal_writer.hpp"

namespace qorvan::ledger {
namespace {

// The tables the names come from. Each may still be missing (the journal
// only ensures its own); a missing one leaves its names empty.
struct NameTables {
  bool branch = false, currency = false, accountCard = false, account = false, costCenter = false;
};

NameTables readNameTables(const core::Context& ctx, const db::Querier& q) {
  NameTables t;
  db::Rows rows = q.query(ctx,
                          "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
                          "AND RDB$RELATION_NAME IN ('branch', 'currency', 'accountCard', 'account', 'costCenter')");
  while (rows.next()) {
    const std::string n = rows.get_string(0);
    if (n == "branch") t.branch = true;
    else if (n == "currency") t.currency = true;
    else if (n == "accountCard") t.accountCard = true;
    else if (n == "account") t.account = true;
    else if (n == "costCenter") t.costCenter = true;
  }
  return t;
}

// Remembered for the handle until this process next runs DDL.
NameTables nameTablesIn(const core::Context& ctx, const db::Querier& q) {
  const auto pack = [](const NameTables& t) {
    return int64_t{t.branch} | int64_t{t.currency} << 1 | int64_t{t.accountCard} << 2 | int64_t{t.account} << 3 |
           int64_t{t.costCenter} << 4;
  };
  int64_t bits = 0;
  if (db::Tx* tx = q.tx()) {
    bits = db::rememberedTxAnswer(ctx, *tx, "journal.nameTables",
                                  [&]() -> std::optional<int64_t> { return pack(readNameTables(ctx, q)); });
  } else {
    db::Tx own = q.db()->begin(ctx, db::TxOptions::read_only());
    bits = db::rememberedTxAnswer(ctx, own, "journal.nameTables",
                                  [&]() -> std::optional<int64_t> { return pack(readNameTables(ctx, own)); });
    own.commit();
  }
  return {.branch = (bits & 1) != 0,
          .currency = (bits & 2) != 0,
          .accountCard = (bits & 4) != 0,
          .account = (bits & 8) != 0,
          .costCenter = (bits & 16) != 0};
}

constexpr std::string_view kNoName = "CAST(NULL AS VARCHAR(222))";

std::string orNoName(bool present, std::string_view expr) { return std::string(present ? expr : kNoName); }

// The header columns in the order headerOf reads them, with the branch and
// currency joins.
std::string headerSQL(const NameTables& t) {
  std::string sql =
      "SELECT e.\"journalEntryId\", e.\"journalEntryDocumentNo\", e.\"journalEntryDate\", "
      "e.\"journalEntrySourceType\", e.\"journalEntrySourceId\", e.\"journalEntryStatus\", e.\"journalEntryNotes\", "
      "e.\"journalEntryBranchId\", " +
      orNoName(t.branch, "b.\"branchTxt\"") + ", e.\"journalEntryCurrencyId\", " +
      orNoName(t.currency, "c.\"currencyTxt\"") + ", " + orNoName(t.currency, "c.\"currencyTxt2\"") +
      ", e.\"journalEntryExchangeRate\", e.\"journalEntryDocDebitTotal\", e.\"journalEntryDocCreditTotal\", "
      "e.\"journalEntryDebitTotal\", e.\"journalEntryCreditTotal\" FROM \"journalEntry\" e";
  if (t.branch) {
    sql +=
        " LEFT JOIN \"branch\" b ON b.\"branchId\" = e.\"journalEntryBranchId\" "
        "AND b.\"branchIsDeleted\" IS DISTINCT FROM TRUE";
  }
  if (t.currency) {
    sql +=
        " LEFT JOIN \"currency\" c ON c.\"currencyId\" = e.\"journalEntryCurrencyId\" "
        "AND c.\"currencyIsDeleted\" IS DISTINCT FROM TRUE";
  }
  return sql + " WHERE e.\"journalEntryIsDeleted\" IS DISTINCT FROM TRUE";
}

// The same header columns as a header insert's RETURNING list: the new row's
// own, and the names of its live branch and currency by subqueries, or none.
std::string headerReturningSQL(bool names) {
  std::string sql = headerSQL({.branch = names, .currency = names});
  sql = sql.substr(std::string_view("SELECT ").size(), sql.find(" FROM \"journalEntry\" e") - 7);
  const auto put = [&](std::string_view from, std::string_view to) {
    for (size_t at = sql.find(from); at != std::string::npos; at = sql.find(from, at + to.size())) {
      sql.replace(at, from.size(), to);
    }
  };
  put("b.\"branchTxt\"",
      "(SELECT b.\"branchTxt\" FROM \"branch\" b WHERE b.\"branchId\" = \"journalEntry\".\"journalEntryBranchId\" "
      "AND b.\"branchIsDeleted\" IS DISTINCT FROM TRUE)");
  for (std::string_view column : {"currencyTxt", "currencyTxt2"}) {
    put(fmt::format("c.\"{}\"", column),
        fmt::format("(SELECT c.\"{}\" FROM \"currency\" c WHERE c.\"currencyId\" = "
                    "\"journalEntry\".\"journalEntryCurrencyId\" AND c.\"currencyIsDeleted\" IS DISTINCT FROM TRUE)",
                    column));
  }
  put("e.", "\"journalEntry\".");
  return sql;
}

core::Decimal amountOf(const db::Row& r, int col) { return r.opt_decimal(col).value_or(core::Decimal{}); }
core::Decimal rateOf(std::optional<core::Decimal> rate) { return rate && rate->micros() > 0 ? *rate : kRateOne; }

journalListRow headerOf(const db::Row& r) {
  journalListRow h;
  h.ID = r.get_int64(0);
  h.DocumentNo = r.opt_string(1).value_or("");
  const auto date = r.opt_time(2);
  h.DocDate = core::formatDBTimeRFC3339(date ? core::TimeFromLocal(*date) : handler::wallNowTime());
  h.SourceType = r.opt_string(3).value_or("");
  h.SourceID = r.opt_int64(4).value_or(0);
  h.Status = journalEffectiveStatus(r.opt_string(5).value_or(""), h.SourceType);
  h.Notes = r.opt_string(6).value_or("");
  h.BranchID = r.opt_int64(7).value_or(0);
  h.BranchTxt = r.opt_string(8).value_or("");
  h.CurrencyID = r.opt_int64(9).value_or(0);
  h.CurrencyTxt = r.opt_string(10).value_or("");
  h.CurrencySymbol = r.opt_string(11).value_or("");
  h.ExchangeRate = rateOf(r.opt_decimal(12));
  h.DocDebitTotal = amountOf(r, 13);
  h.DocCreditTotal = amountOf(r, 14);
  h.DebitTotal = amountOf(r, 15);
  h.CreditTotal = amountOf(r, 16);
  return h;
}

// The line columns in the order lineOf reads them, and their joins; legacy
// reads the base amounts as document amounts and no cost centre, for tables
// made before those columns.
std::string lineColumnsSQL(const NameTables& t, bool legacy) {
  return "l.\"journalEntryLineId\", l.\"journalEntryLineAccountCardId\", " +
         orNoName(t.accountCard, "k.\"accountCardCode\"") + ", " + orNoName(t.accountCard, "k.\"accountCardTxt\"") +
         ", l.\"journalEntryLineAccountId\", " + orNoName(t.account, "a.\"accountTxt\"") + ", " +
         (legacy ? std::string("CAST(NULL AS INTEGER)") : std::string("l.\"journalEntryLineCostCenterId\"")) + ", " +
         orNoName(t.costCenter && !legacy, "cc.\"costCenterTxt\"") + ", " +
         (legacy ? "l.\"journalEntryLineDebit\", l.\"journalEntryLineCredit\""
                 : "l.\"journalEntryLineDocDebit\", l.\"journalEntryLineDocCredit\"") +
         ", l.\"journalEntryLineDebit\", l.\"journalEntryLineCredit\", l.\"journalEntryLineNotes\", "
         "l.\"journalEntryLineSortOrder\"";
}

std::string lineJoinsSQL(const NameTables& t, bool legacy) {
  std::string sql;
  if (t.accountCard) {
    sql +=
        " LEFT JOIN \"accountCard\" k ON k.\"accountCardId\" = l.\"journalEntryLineAccountCardId\" "
        "AND k.\"accountCardIsDeleted\" IS DISTINCT FROM TRUE";
  }
  if (t.account) {
    sql +=
        " LEFT JOIN \"account\" a ON a.\"accountId\" = l.\"journalEntryLineAccountId\" "
        "AND a.\"accountIsDeleted\" IS DISTINCT FROM TRUE";
  }
  if (t.costCenter && !legacy) {
    sql +=
        " LEFT JOIN \"costCenter\" cc ON cc.\"costCenterId\" = l.\"journalEntryLineCostCenterId\" "
        "AND cc.\"costCenterIsDeleted\" IS DISTINCT FROM TRUE";
  }
  return sql;
}

// A journal's lines in their order: by sort order (none as 0), then id.
// Ordered here, not by the read: the few lines of one journal cost the
// engine a sort of their own.
void orderJournalLines(std::vector<journalLineRow>& lines) {
  std::sort(lines.begin(), lines.end(), [](const journalLineRow& a, const journalLineRow& b) {
    return std::tie(a.SortOrder, a.LineID) < std::tie(b.SortOrder, b.LineID);
  });
}

// The header of one entry and its live lines in one statement: the header's
// columns (headerOf) on every row, then the line's (lineOf at kDetailLineAt),
// one row with no line when it has none.
constexpr int kDetailLineAt = 17;
// After the line's columns, with cards: whether its card is live, then the
// columns its checks read.
constexpr int kDetailCardAt = kDetailLineAt + 14;
std::string detailSQL(const NameTables& t, bool legacy, bool cards = false) {
  std::string sql = headerSQL(t);
  const std::string where = " WHERE e.\"journalEntryIsDeleted\" IS DISTINCT FROM TRUE";
  sql.resize(sql.size() - where.size());
  const std::string from = " FROM \"journalEntry\" e";
  const size_t at = sql.find(from);
  std::string columns = ", " + lineColumnsSQL(t, legacy);
  if (cards) {
    columns += ", k.\"accountCardId\" AS \"liveCardId\"";
    std::string_view list = kAccountCardLineColumns;
    for (size_t p = 0; p < list.size();) {
      size_t q = list.find(',', p);
      if (q == std::string_view::npos) q = list.size();
      columns += ", k." + std::string(core::trim_space(list.substr(p, q - p)));
      p = q + 1;
    }
  }
  sql.insert(at, columns);
  return sql +
         " LEFT JOIN \"journalEntryLine\" l ON l.\"journalEntryId\" = e.\"journalEntryId\" "
         "AND l.\"journalEntryLineIsDeleted\" IS DISTINCT FROM TRUE" +
         lineJoinsSQL(t, legacy) + where + " AND e.\"journalEntryId\" = ?";
}

bool olderLineTable(const core::Error& e) {
  const std::string lower = core::text::to_lower(e.text());
  return lower.find("journalentrylinedocdebit") != std::string::npos ||
         lower.find("journalentrylinecostcenterid") != std::string::npos;
}

// The text of detailSQL, made once a thread for each set of tables: every
// save and post reads its journal through it.
const std::string& keptDetailSQL(const NameTables& t, bool legacy, bool cards) {
  thread_local std::array<std::string, 128> kept;
  const size_t key = size_t{t.branch} | size_t{t.currency} << 1 | size_t{t.accountCard} << 2 | size_t{t.account} << 3 |
                     size_t{t.costCenter} << 4 | size_t{legacy} << 5 | size_t{cards} << 6;
  std::string& sql = kept[key];
  if (sql.empty()) sql = detailSQL(t, legacy, cards);
  return sql;
}

db::Rows readDetail(const core::Context& ctx, const db::Querier& q, const NameTables& t, int64_t journalID,
                    bool cards = false) {
  try {
    return q.query(ctx, keptDetailSQL(t, false, cards), {journalID});
  } catch (const core::Error& e) {
    if (!olderLineTable(e)) throw;
    return q.query(ctx, keptDetailSQL(t, true, false), {journalID});
  }
}

journalLineRow lineOf(const db::Row& r, core::Decimal rate, int at = 0) {
  journalLineRow l;
  l.LineID = r.get_int64(at);
  l.AccountCardID = r.opt_int64(at + 1).value_or(0);
  l.AccountCardCode = r.opt_string(at + 2).value_or("");
  l.AccountCardTxt = r.opt_string(at + 3).value_or("");
  l.AccountID = r.opt_int64(at + 4).value_or(0);
  l.AccountTxt = r.opt_string(at + 5).value_or("");
  l.CostCenterID = r.opt_int64(at + 6).value_or(0);
  l.CostCenterTxt = r.opt_string(at + 7).value_or("");
  l.Debit = r.opt_decimal(at + 10).value_or(core::Decimal{});
  l.Credit = r.opt_decimal(at + 11).value_or(core::Decimal{});
  const auto docs = journalLineDocAmounts(l.Debit, l.Credit, r.opt_decimal(at + 8).value_or(core::Decimal{}),
                                          r.opt_decimal(at + 9).value_or(core::Decimal{}), rate);
  l.DocDebit = docs.DocDebit;
  l.DocCredit = docs.DocCredit;
  l.Notes = r.opt_string(at + 12).value_or("");
  l.SortOrder = r.opt_int64(at + 13).value_or(0);
  return l;
}

bool isManual(std::string_view sourceType) { return core::text::equal_fold(core::trim_space(sourceType), "Manual"); }

// Every digit stored, as the reply writes it.
nlohmann::json num(core::Decimal d) { return core::exactNumberJson(d); }

void putHeader(nlohmann::ordered_json& j, const journalListRow& h, std::string status) {
  j["id"] = h.ID;
  j["documentNo"] = h.DocumentNo;
  j["docDate"] = h.DocDate;
  j["sourceType"] = h.SourceType;
  j["sourceId"] = h.SourceID;
  j["status"] = std::move(status);
  j["notes"] = h.Notes;
  j["branchId"] = h.BranchID;
  j["branchTxt"] = h.BranchTxt;
  j["currencyId"] = h.CurrencyID;
  j["currencyTxt"] = h.CurrencyTxt;
  j["currencySymbol"] = h.CurrencySymbol;
  j["exchangeRate"] = num(h.ExchangeRate);
  j["docDebitTotal"] = num(h.DocDebitTotal);
  j["docCreditTotal"] = num(h.DocCreditTotal);
  j["debitTotal"] = num(h.DebitTotal);
  j["creditTotal"] = num(h.CreditTotal);
}

nlohmann::ordered_json lineJSON(const journalLineRow& l) {
  return {{"lineId", l.LineID},
          {"accountCardId", l.AccountCardID},
          {"accountCardCode", l.AccountCardCode},
          {"accountCardTxt", l.AccountCardTxt},
          {"accountId", l.AccountID},
          {"accountTxt", l.AccountTxt},
          {"costCenterId", l.CostCenterID},
          {"costCenterTxt", l.CostCenterTxt},
          {"docDebit", num(l.DocDebit)},
          {"docCredit", num(l.DocCredit)},
          {"debit", num(l.Debit)},
          {"credit", num(l.Credit)},
          {"notes", l.Notes},
          {"sortOrder", l.SortOrder}};
}

}  // namespace

namespace {

// The filter's conditions on e after the live test; nothing when no entry
// can pass it.
std::optional<std::string> filterSQL(const JournalListFilter& f, std::vector<db::Value>& params) {
  std::string sql;
  if (f.From) {
    sql += " AND e.\"journalEntryDate\" >= ?";
    params.emplace_back(core::LocalCivil(*f.From));
  }
  if (f.To) {
    sql += " AND e.\"journalEntryDate\" <= ?";
    params.emplace_back(core::LocalCivil(*f.To));
  }
  if (f.BranchID > 0) {
    // A branch no column can hold has no entries.
    if (!fitsIntegerColumn(f.BranchID)) return std::nullopt;
    sql += " AND e.\"journalEntryBranchId\" = ?";
    params.emplace_back(f.BranchID);
  }
  if (const std::string_view type = core::trim_space(f.SourceType); !type.empty()) {
    if (core::text::rune_count(type) > 222) return std::nullopt;  // no stored source type is longer
    sql += " AND LOWER(TRIM(COALESCE(e.\"journalEntrySourceType\", ''))) = CAST(? AS VARCHAR(222))";
    params.emplace_back(core::text::to_lower(type));
  }
  if (!f.Search.empty()) {
    constexpr std::array<std::string_view, 3> fields = {"e.\"journalEntryDocumentNo\"", "e.\"journalEntrySourceType\"",
                                                        "e.\"journalEntryNotes\""};
    sql += " AND (" + containingSQL(fields, f.Search, params) + ")";
  }
  return sql;
}

constexpr std::string_view kLiveEntries =
    " FROM \"journalEntry\" e WHERE e.\"journalEntryIsDeleted\" IS DISTINCT FROM TRUE";

std::string sortKeySQL(std::string_view key) { return journalSortKeySQL(key, "e."); }

// The headers of the page's ids, completed, in the ids' order.
std::vector<journalListRow> headersOf(const core::Context& ctx, const db::Querier& q, const std::vector<int64_t>& ids) {
  std::vector<journalListRow> out;
  if (ids.empty()) return out;
  std::unordered_map<int64_t, journalListRow> byID;
  // Firebird takes at most 1,500 values in one IN list: a long page reads
  // its headers in parts.
  constexpr size_t kIdsAtOnce = 1500;
  const std::string head = headerSQL(nameTablesIn(ctx, q)) + " AND e.\"journalEntryId\" IN (";
  for (size_t from = 0; from < ids.size(); from += kIdsAtOnce) {
    const size_t to = std::min(ids.size(), from + kIdsAtOnce);
    std::string sql = head;
    std::vector<db::Value> params;
    for (size_t i = from; i < to; ++i) {
      sql += i > from ? ", ?" : "?";
      params.emplace_back(ids[i]);
    }
    db::Rows rows = q.query(ctx, sql + ")", params);
    while (rows.next()) {
      journalListRow h = headerOf(rows);
      byID.emplace(h.ID, std::move(h));
    }
  }
  out.reserve(ids.size());
  for (const int64_t id : ids) {
    auto it = byID.find(id);
    if (it == byID.end()) continue;
    out.push_back(std::move(it->second));
  }
  enrichJournalListRows(ctx, q, out);
  return out;
}

std::vector<int64_t> idsOf(db::Rows rows, int col = 0) {
  std::vector<int64_t> out;
  while (rows.next()) out.push_back(rows.get_int64(col));
  return out;
}

// Between equal keys a group of rows at most this large is read whole
// down the key's index and ordered; a larger one is read down the
// (date, id) index in the ties' order, its key tested row by row, so a key
// most entries share costs about the page.
constexpr int64_t kWholeGroupAtMost = 1000;

// A row between equal keys: what orders it there.
struct TiedRow {
  int64_t id = 0;
  std::optional<core::CivilTime> date;
};

// The rows whose key is `key` (a null one: no key; the condition on keyExpr
// in cond, its value last in args) when there are at most `most`, read
// whole down the key's index and ordered here: by date (no date first) and
// id, ascending, reversed for DESC; none when there are more.
std::optional<std::vector<TiedRow>> fewOfKey(const core::Context& ctx, const db::Querier& q, const std::string& where,
                                             const std::string& cond, const std::vector<db::Value>& args,
                                             std::string_view tie, int64_t most = kWholeGroupAtMost) {
  std::vector<TiedRow> group;
  db::Rows rows =
      q.query(ctx,
              fmt::format("SELECT FIRST {} e.\"journalEntryId\", e.\"journalEntryDate\"{}{}", most + 1, where, cond),
              args);
  while (rows.next()) group.push_back({.id = rows.get_int64(0), .date = rows.opt_time(1)});
  if (static_cast<int64_t>(group.size()) > most) return std::nullopt;
  auto order = [](const TiedRow& t) {
    const core::CivilTime d = t.date.value_or(core::CivilTime{});
    return std::tuple(t.date.has_value(), d.year, d.month, d.day, d.hour, d.minute, d.second, d.nanos, t.id);
  };
  std::sort(group.begin(), group.end(), [&](const TiedRow& a, const TiedRow& b) { return order(a) < order(b); });
  if (tie == " DESC") std::reverse(group.begin(), group.end());
  return group;
}

// The ids of the rows whose key is `key` (a null one: no key), in the order
// between equal keys (the date, then the id, each `tie`), from `skip` on, at
// most n. byDate: the key is the date, and the (date, id) index holds both.
template <typename Key>
std::vector<int64_t> idsOfKey(const core::Context& ctx, const db::Querier& q, std::string_view keyExpr, bool byDate,
                              const std::string& where, const std::vector<db::Value>& params, const Key& key,
                              std::string_view tie, int64_t skip, int64_t n) {
  std::vector<db::Value> args = params;
  auto keyIs = [&](std::string_view expr) {
    if (!key) return fmt::format(" AND {} IS NULL", expr);
    args.emplace_back(*key);
    return fmt::format(" AND {} = ?", expr);
  };
  auto page = [&](const std::string& cond, std::string_view order) {
    std::vector<db::Value> paged = args;
    paged.insert(paged.begin(), {db::Value(n), db::Value(skip)});
    return idsOf(q.query(ctx,
                         fmt::format("SELECT FIRST ? SKIP ? e.\"journalEntryId\"{}{} ORDER BY {}", where, cond, order),
                         paged));
  };
  const std::string inTieOrder = fmt::format("e.\"journalEntryDate\"{}, e.\"journalEntryId\"{}", tie, tie);
  if (byDate) return page(keyIs(keyExpr), inTieOrder);
  const std::string cond = keyIs(keyExpr);
  if (const auto group = fewOfKey(ctx, q, where, cond, args, tie)) {
    std::vector<int64_t> out;
    for (int64_t i = skip; i < skip + n && i < static_cast<int64_t>(group->size()); ++i)
      out.push_back((*group)[static_cast<size_t>(i)].id);
    return out;
  }
  // The COALESCE keeps the key's index from being read for the test.
  args.resize(params.size());
  return page(keyIs(fmt::format("COALESCE({0}, {0})", keyExpr)), inTieOrder);
}

// The page marks of an unfiltered list, read in its snapshot.
struct MarkedList {
  db::Tx* tx = nullptr;
  std::string list;
  int64_t changes = 0;
};

// Keys read per statement while a page walks from its mark; a run of one
// key longer than this is not walked in steps (the caller reads as before).
constexpr int64_t kMarkedChunk = 4096;
// The farthest a request walks from its mark.
constexpr int64_t kMarkNear = 4 * handler::kPageMarkEvery;

// The keys at positions [from, end) of the list in the key's order (each
// way), walked from the nearest mark before from (a mark holds the first
// position of its key's run and the key) instead of from the first entry,
// keeping the marks it passes; with the first position of the run of the
// key at offset. None where the walk meets a run too long to step through,
// the entries of no key, or descending, the end of the keyed entries.
template <typename Key, typename Read>
std::optional<std::pair<std::vector<Key>, int64_t>> keysFromMark(const core::Context& ctx, const db::Querier& q,
                                                                 std::string_view keyExpr, const std::string& where,
                                                                 const std::vector<db::Value>& params, bool desc,
                                                                 int64_t from, int64_t end, int64_t offset,
                                                                 const MarkedList& m, Read&& read) {
  const std::string_view dir = desc ? " DESC" : " ASC";
  const std::optional<handler::PageMark> mark = handler::nearestPageMark(*m.tx, m.list, m.changes, from);
  int64_t at = mark ? mark->at : 0, runStart = at, offsetRunStart = -1;
  std::optional<db::Value> bound;
  if (mark) bound = mark->key;
  std::optional<Key> runKey;
  std::vector<Key> seen;
  std::vector<handler::PageMark> passed;
  bool walked = true;
  while (at < end) {
    const int64_t n = std::min(kMarkedChunk, end - at);
    std::vector<db::Value> args = params;
    args.insert(args.begin(), {db::Value(n), db::Value(at - runStart)});
    if (bound) args.push_back(*bound);
    // An inclusive bound: Firebird 3 reads the records of a key it passes.
    db::Rows rows = q.query(ctx,
                            fmt::format("SELECT FIRST ? SKIP ? {0}{1}{2} ORDER BY {0}{3}", keyExpr, where,
                                        bound ? fmt::format(" AND {} {} ?", keyExpr, desc ? "<=" : ">=") : "", dir),
                            args);
    int64_t got = 0;
    while (rows.next()) {
      Key k = read(rows);
      if (!runKey || !(*runKey == k)) {
        runKey = k;
        runStart = at;
      }
      if (at == offset) offsetRunStart = runStart;
      if (at >= from) seen.push_back(k);
      if (at > 0 && at % handler::kPageMarkEvery == 0 && k) passed.push_back({.at = runStart, .key = db::Value(*k)});
      ++at;
      ++got;
    }
    if (got < n) {
      // Descending, the entries of no key follow the bound's.
      if (desc && bound) {
        walked = !q.query_row(ctx, fmt::format("SELECT FIRST 1 1{} AND {} IS NULL", where, keyExpr), params);
      }
      break;
    }
    if (at >= end) break;
    if (!*runKey || at - runStart > kMarkedChunk) {
      walked = false;
      break;
    }
    bound = db::Value(**runKey);
  }
  handler::keepPageMarks(*m.tx, m.list, m.changes, std::move(passed));
  if (!walked) return std::nullopt;
  return std::pair{std::move(seen), offsetRunStart};
}

// The orders by a key most entries share (status, source type) keep marks
// of their own: the row at every kPageMarkEvery-th position and the first
// row of each key's run, each with its key, date, id and its run's start,
// and one after the last entry (no key). A page reads each run it needs
// from the mark before it in the ties' order, so nothing of the run before
// that mark is read. Marks come from one walk of the whole list, so where
// one is missing the page reads as before.
constexpr std::string_view kDate = "e.\"journalEntryDate\"", kId = "e.\"journalEntryId\"";

// The rows of `key` in the ties' order (the date, then the id, each `tie`;
// no date is the least), from the row (date, id) on when given, else from
// the run's first, at most n (none: all); down the (date, id) index, the
// key tested row by row. Each row is handed to take.
template <typename Take>
void tiedRun(const core::Context& ctx, const db::Querier& q, std::string_view keyExpr, const std::string& where,
             const std::vector<db::Value>& params, const std::string& key, bool tieDesc,
             const std::optional<TiedRow>& from, std::optional<int64_t> n, Take&& take) {
  const std::string_view tie = tieDesc ? " DESC" : " ASC";
  int64_t got = 0;
  auto read = [&](const std::string& bound, std::vector<db::Value> extra) {
    if (n && got >= *n) return;
    std::vector<db::Value> args;
    if (n) args.emplace_back(*n - got);
    args.insert(args.end(), params.begin(), params.end());
    args.emplace_back(key);
    args.insert(args.end(), extra.begin(), extra.end());
    // The COALESCE keeps the key's index from being read for the test.
    db::Rows rows = q.query(ctx,
                            fmt::format("SELECT {0}{1}, {2}{3} AND COALESCE({4}, {4}) = ?{5} ORDER BY {2}{6}, {1}{6}",
                                        n ? "FIRST ? " : "", kId, kDate, where, keyExpr, bound, tie),
                            args);
    while (rows.next()) {
      take(TiedRow{.id = rows.get_int64(0), .date = rows.opt_time(1)});
      ++got;
    }
  };
  if (!from) return read("", {});
  const db::Value id(from->id);
  if (from->date) {
    // Bounded on the date first, so the index is entered at the mark.
    const db::Value date(*from->date);
    read(fmt::format(fmt::runtime(tieDesc ? " AND {0} <= ? AND ({0} < ? OR {1} <= ?)"
                                          : " AND {0} >= ? AND ({0} > ? OR {1} >= ?)"),
                     kDate, kId),
         {date, date, id});
    if (tieDesc) read(fmt::format(" AND {} IS NULL", kDate), {});
  } else {
    read(fmt::format(" AND {} IS NULL AND {} {} ?", kDate, kId, tieDesc ? "<=" : ">="), {id});
    if (!tieDesc) read(fmt::format(" AND {} IS NOT NULL", kDate), {});
  }
}

std::string tiedListName(std::string_view key, bool desc) {
  return fmt::format("journal\x1f{}\x1f{}\x1fties", key, desc ? "desc" : "asc");
}

// The whole list walked in its order, its marks kept.
void walkTiedMarks(const core::Context& ctx, const db::Querier& q, std::string_view keyExpr, const std::string& where,
                   const std::vector<db::Value>& params, bool desc, const MarkedList& m) {
  const std::string_view dir = desc ? " DESC" : " ASC";
  const bool tieDesc = !desc;
  auto keyOf = [](const db::Row& r) {
    std::string t = r.opt_string(0).value_or("");
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  };
  std::vector<handler::PageMark> marks;
  int64_t at = 0;
  auto first = q.query_row(ctx, fmt::format("SELECT FIRST 1 {0}{1} ORDER BY {0}{2}", keyExpr, where, dir), params);
  std::optional<std::string> key;
  if (first) key = keyOf(*first);
  while (key) {
    const int64_t runAt = at;
    auto mark = [&](const TiedRow& r) {
      if (at == runAt || at % handler::kPageMarkEvery == 0)
        marks.push_back({.at = at, .key = db::Value(*key), .id = r.id, .runAt = runAt, .tie = db::Value(r.date)});
      ++at;
    };
    // A run of few rows in the order A reads it; the ties' order either way.
    std::vector<db::Value> args = params;
    args.emplace_back(*key);
    if (const auto few =
            fewOfKey(ctx, q, where, fmt::format(" AND {} = ?", keyExpr), args, tieDesc ? " DESC" : " ASC")) {
      for (const TiedRow& r : *few) mark(r);
    } else {
      tiedRun(ctx, q, keyExpr, where, params, *key, tieDesc, std::nullopt, std::nullopt, mark);
    }
    auto next = q.query_row(ctx,
                            fmt::format("SELECT FIRST 1 {0}{1} AND {0} {2} ? ORDER BY {0}{3}", keyExpr, where,
                                        desc ? "<" : ">", dir),
                            args);
    if (next) key = keyOf(*next);
    else key.reset();
  }
  marks.push_back({.at = at, .runAt = at});
  handler::keepPageMarks(*m.tx, m.list, m.changes, std::move(marks));
}

// Where the run of the mark ends (the next run's first position, or the
// end) and where the list ends, from the marks; none when the walk that
// kept them did not reach the end.
std::optional<std::pair<int64_t, int64_t>> runEndOf(const MarkedList& m, const handler::PageMark& mark) {
  const auto last = handler::nearestPageMark(*m.tx, m.list, m.changes, std::numeric_limits<int64_t>::max());
  if (!last || !last->key.is_null()) return std::nullopt;
  // The nearest mark of lo is of the run, that of hi of a later one.
  int64_t lo = mark.at, hi = last->at;
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    const auto near = handler::nearestPageMark(*m.tx, m.list, m.changes, mid);
    if (near && near->runAt > mark.runAt) hi = mid;
    else lo = mid;
  }
  return std::pair{hi, last->at};
}

// The page's ids from the marks; none where a mark it needs is missing.
std::optional<std::vector<int64_t>> tiedPageFromMarks(const core::Context& ctx, const db::Querier& q,
                                                      std::string_view keyExpr, const std::string& where,
                                                      const std::vector<db::Value>& params, bool desc, int64_t offset,
                                                      int64_t limit, const MarkedList& m) {
  const bool tieDesc = !desc;
  std::vector<int64_t> ids;
  for (int64_t pos = offset, end = offset + limit; pos < end;) {
    const auto mark = handler::nearestPageMark(*m.tx, m.list, m.changes, pos);
    if (mark && mark->key.is_null()) break;  // past the last entry
    if (!mark || pos - mark->at >= handler::kPageMarkEvery) return std::nullopt;
    const std::string key = mark->key.text();
    const int64_t want = end - pos;
    size_t got = 0;
    const int64_t skip = pos - mark->at;
    const auto ends = runEndOf(m, *mark);
    if (!ends) return std::nullopt;
    // Down the (date, id) index the page reads about its rows over the
    // run's share of the list; a run fewer than that, or of few rows, is
    // read whole down the key's index and ordered here.
    const int64_t runRows = ends->first - mark->runAt;
    if (runRows <= kWholeGroupAtMost || runRows * runRows <= (skip + want) * ends->second) {
      std::vector<db::Value> args = params;
      args.emplace_back(key);
      const auto run =
          fewOfKey(ctx, q, where, fmt::format(" AND {} = ?", keyExpr), args, tieDesc ? " DESC" : " ASC", runRows);
      if (!run) return std::nullopt;
      for (int64_t i = pos - mark->runAt; i < static_cast<int64_t>(run->size()) && got < static_cast<size_t>(want);
           ++i) {
        ids.push_back((*run)[static_cast<size_t>(i)].id);
        ++got;
      }
    } else {
      int64_t seen = 0;
      tiedRun(ctx, q, keyExpr, where, params, key, tieDesc,
              TiedRow{.id = mark->id,
                      .date = mark->tie.is_null() ? std::nullopt : std::optional<core::CivilTime>(mark->tie.time())},
              skip + want, [&](const TiedRow& r) {
                if (seen++ < skip) return;
                ids.push_back(r.id);
                ++got;
              });
    }
    // The marks stand for other rows than these.
    if (got == 0) return std::nullopt;
    pos += static_cast<int64_t>(got);
    if (static_cast<int64_t>(got) < want) {
      // The run ended: the next one (or the end) is marked where it starts.
      const auto after = handler::nearestPageMark(*m.tx, m.list, m.changes, pos);
      if (!after || after->at != pos || after->runAt != pos) return std::nullopt;
    }
  }
  return ids;
}

// The page's ids in the order of a key an index keeps (keyExpr, each way),
// then the newest date and higher id first ascending and the reverse
// descending. The page's keys come down the index, with the key just before
// it; the page then holds the end of its first key's rows, all the rows of
// the keys between, and the start of its last key's rows, each read on its
// own so that a key many rows share is never ordered in full. Where the
// first key's rows begin before the page, the rows of the keys before it are
// counted, not read: a request holds its page's keys, never those of the
// pages before it. A NULL key sorts first ascending and last descending;
// read(rows) gives the key of column 0, compared as the database compares it.
template <typename Key, typename Read>
std::vector<int64_t> idsInKeyOrder(const core::Context& ctx, const db::Querier& q, std::string_view keyExpr, bool byDate,
                                   const std::string& where, const std::vector<db::Value>& params, bool desc,
                                   int64_t offset, int64_t limit, Read&& read, const MarkedList* marks = nullptr) {
  const std::string_view dir = desc ? " DESC" : " ASC", tie = desc ? " ASC" : " DESC";
  const int64_t from = offset > 0 ? offset - 1 : 0;
  std::vector<Key> seen;
  // Far down, the keys from the nearest mark, with where the first key's
  // run begins: nothing before it is read or counted.
  std::optional<int64_t> firstRunStart;
  bool fromMark = false;
  if (marks && offset >= handler::kPageMarkEvery) {
    if (auto walked =
            keysFromMark<Key>(ctx, q, keyExpr, where, params, desc, from, offset + limit, offset, *marks, read)) {
      fromMark = true;
      seen = std::move(walked->first);
      if (walked->second >= 0) firstRunStart = walked->second;
    }
  }
  if (!fromMark) {
    std::vector<db::Value> args = params;
    args.insert(args.begin(), {db::Value(limit + offset - from), db::Value(from)});
    db::Rows rows =
        q.query(ctx, fmt::format("SELECT FIRST ? SKIP ? {}{} ORDER BY {}{}", keyExpr, where, keyExpr, dir), args);
    while (rows.next()) seen.push_back(read(rows));
  }
  const auto at = static_cast<size_t>(offset - from);
  if (seen.size() <= at) return {};
  const Key& first = seen[at];
  const Key& last = seen.back();
  // The page's first rows of its first key follow the rows of that key
  // before the page: the offset less the rows of the keys before it.
  int64_t firstSkip = 0;
  if (firstRunStart) {
    firstSkip = offset - *firstRunStart;
  } else if (at > 0 && seen[0] == first) {
    firstSkip = offset;  // no key sorts before NULL ascending
    if (first || desc) {
      std::vector<db::Value> args = params;
      std::string before = fmt::format(" AND {} IS NOT NULL", keyExpr);
      if (first) {
        before = desc ? fmt::format(" AND {} > ?", keyExpr) : fmt::format(" AND ({0} < ? OR {0} IS NULL)", keyExpr);
        args.emplace_back(*first);
      }
      const auto n = q.query_row(ctx, "SELECT COUNT(*)" + where + before, args);
      firstSkip -= n ? n->get_int64(0) : 0;
    }
  }
  size_t firstEnd = at;  // the page's rows of the first key end here
  while (firstEnd < seen.size() && seen[firstEnd] == first) ++firstEnd;
  std::vector<int64_t> ids =
      idsOfKey(ctx, q, keyExpr, byDate, where, params, first, tie, firstSkip, static_cast<int64_t>(firstEnd - at));
  if (firstEnd == seen.size()) return ids;
  size_t lastBegin = firstEnd;  // and those of the last key begin here
  while (seen[lastBegin] != last) ++lastBegin;
  if (lastBegin > firstEnd) {
    // The keys between: all their rows are on the page, so few.
    const Key& low = desc ? last : first;
    const Key& high = desc ? first : last;
    std::vector<db::Value> between = params;
    between.insert(between.begin(), db::Value(static_cast<int64_t>(lastBegin - firstEnd)));
    std::string range = where;
    if (low) {
      range += fmt::format(" AND {} > ?", keyExpr);
      between.emplace_back(*low);
    } else {
      range += fmt::format(" AND {} IS NOT NULL", keyExpr);
    }
    range += fmt::format(" AND {} < ?", keyExpr);
    between.emplace_back(*high);  // never NULL: a NULL key sorts at an end
    const std::vector<int64_t> mid = idsOf(q.query(ctx,
                                                   fmt::format("SELECT FIRST ? e.\"journalEntryId\"{} ORDER BY {}{}, "
                                                               "e.\"journalEntryDate\"{}, e.\"journalEntryId\"{}",
                                                               range, keyExpr, dir, tie, tie),
                                                   between));
    ids.insert(ids.end(), mid.begin(), mid.end());
  }
  const std::vector<int64_t> tail =
      idsOfKey(ctx, q, keyExpr, byDate, where, params, last, tie, 0, static_cast<int64_t>(seen.size() - lastBegin));
  ids.insert(ids.end(), tail.begin(), tail.end());
  return ids;
}

}  // namespace

std::vector<journalListRow> listJournalRows(const core::Context& ctx, const db::Querier& q, const JournalListFilter& f) {
  std::vector<db::Value> params;
  const auto filter = filterSQL(f, params);
  if (!filter) return {};
  std::string sql =
      headerSQL(nameTablesIn(ctx, q)) + *filter + " ORDER BY e.\"journalEntryDate\" DESC, e.\"journalEntryId\" DESC";
  std::vector<journalListRow> out;
  db::Rows rows = q.query(ctx, sql, params);
  while (rows.next()) out.push_back(headerOf(rows));
  enrichJournalListRows(ctx, q, out);
  return out;
}

int64_t countJournalRows(const core::Context& ctx, const db::Querier& q, const JournalListFilter& f, bool* due,
                         JournalSearchAsk* ask) {
  std::vector<db::Value> params;
  const auto filter = filterSQL(f, params);
  if (!filter) return 0;
  // No filter but the branch: the kept count.
  if (!f.From && !f.To && core::trim_space(f.SourceType).empty() && f.Search.empty()) {
    handler::KeptCountKeys keys;
    if (f.BranchID > 0) keys.id = f.BranchID;
    if (auto n = handler::keptCountTx(ctx, q, journalKeptCount(), keys, due)) return *n;
  }
  // A search and at most the branch: its kept count, in the caller's
  // snapshot.
  const bool searchAlone = !f.From && !f.To && core::trim_space(f.SourceType).empty() && !f.Search.empty() &&
                           db::textSearchKeyIsExact(f.Search) && q.tx();
  const auto branch = f.BranchID > 0 ? std::optional<int64_t>(f.BranchID) : std::nullopt;
  if (searchAlone) {
    if (auto n = handler::keptSearchCountTx(ctx, *q.tx(), journalSearchKeptCount(), f.Search, ask ? &ask->due : nullptr,
                                            branch))
      return *n;
    if (auto n = handler::countedSearchTx(ctx, *q.tx(), journalSearchKeptCount(), f.Search, ask ? &ask->due : nullptr,
                                          branch)) {
      if (ask) ask->keep = f.Search;
      return *n;
    }
  }
  auto row = q.query_row(ctx, "SELECT COUNT(*)" + std::string(kLiveEntries) + *filter, params);
  const int64_t n = row ? row->get_int64(0) : 0;
  if (searchAlone && ask && handler::searchCountWorthKeeping(journalSearchKeptCount(), f.Search, n)) {
    ask->keep = f.Search;
    handler::keepCountedSearchTx(ctx, *q.tx(), journalSearchKeptCount(), f.Search, n, branch);
  }
  return n;
}

std::vector<journalListRow> listJournalPage(const core::Context& ctx, const db::Querier& q, const JournalListFilter& f,
                                            std::string_view sortBy, std::string_view sortDir, int64_t offset,
                                            int64_t limit, JournalPageMarks* journalMarks) {
  std::vector<db::Value> params;
  const auto filter = filterSQL(f, params);
  if (!filter || limit <= 0) return {};
  // Skips past the INTEGER range find no entry: ids are INTEGER.
  if (offset > std::numeric_limits<int32_t>::max()) return {};
  const std::string key = core::text::to_lower(core::trim_space(sortBy));
  const bool desc = core::text::equal_fold(core::trim_space(sortDir), "desc");
  // The order of sortJournalListRows: the key, then, between equal keys, the
  // newest date and higher id first ascending and the reverse descending.
  const std::string_view dir = desc ? " DESC" : " ASC", tie = desc ? " ASC" : " DESC";
  const std::string where = std::string(kLiveEntries) + *filter;
  auto withPaging = [&](std::vector<db::Value> args, int64_t first, int64_t skip) {
    args.insert(args.begin(), {db::Value(first), db::Value(skip)});
    return args;
  };

  // Keys that never hold trailing blanks the database would ignore.
  auto text = [](const db::Rows& rows) {
    std::string t = rows.opt_string(0).value_or("");
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return std::optional<std::string>(std::move(t));
  };
  auto amount = [](const db::Rows& rows) { return rows.opt_decimal(0); };
  // The whole list far down walks from page marks, for the keys whose runs
  // of equal keys are short; the status and the source type (nearly every
  // entry shares one) keep marks inside their runs, below.
  std::optional<MarkedList> marked;
  if (filter->empty() && q.tx() && offset >= handler::kPageMarkEvery &&
      (key == "docdate" || key == "documentno" || key == "debittotal" || key == "credittotal" ||
       sortKeySQL(key).empty())) {
    bool due = false;
    if (auto n = handler::keptCountTx(ctx, q, journalOrderChanges(), {}, &due)) {
      MarkedList m{.tx = q.tx(), .list = fmt::format("journal\x1f{}\x1f{}", key, dir), .changes = *n};
      // A request walks a few marks' rows at most; farther, it reads as
      // before and leaves the walk that keeps the marks to the background.
      const auto mark = handler::nearestPageMark(*q.tx(), m.list, m.changes, offset > 0 ? offset - 1 : 0);
      if ((journalMarks && journalMarks->walkFar) || (mark && offset - mark->at <= kMarkNear)) marked = std::move(m);
      else if (journalMarks) journalMarks->wanted = offset > kMarkNear;  // nearer, the first entry is as near as a mark
    }
    if (due && journalMarks) journalMarks->due = true;
  }
  const MarkedList* marks = marked ? &*marked : nullptr;
  std::vector<int64_t> ids;
  // The whole list far down by a key most entries share: from the marks
  // inside its runs (tiedPageFromMarks), under both counts of changes.
  if ((key == "status" || key == "sourcetype") && filter->empty() && q.tx() && offset >= handler::kPageMarkEvery) {
    bool due = false;
    const auto moved = handler::keptCountTx(ctx, q, journalOrderChanges(), {}, &due);
    const auto keyed = handler::keptCountTx(ctx, q, journalKeyOrderChanges(), {}, &due);
    if (due && journalMarks) journalMarks->due = true;
    if (moved && keyed) {
      // Neither count falls: an equal sum is equal counts.
      const MarkedList m{.tx = q.tx(), .list = tiedListName(key, desc), .changes = *moved + *keyed};
      if (journalMarks && journalMarks->walkFar) walkTiedMarks(ctx, q, sortKeySQL(key), where, params, desc, m);
      if (auto fromMarks = tiedPageFromMarks(ctx, q, sortKeySQL(key), where, params, desc, offset, limit, m))
        return headersOf(ctx, q, *fromMarks);
      if (journalMarks && !journalMarks->walkFar) journalMarks->wanted = offset > kMarkNear;
    }
  }
  if (key == "docdate") {
    ids = idsInKeyOrder<std::optional<core::CivilTime>>(
        ctx, q, "e.\"journalEntryDate\"", true, where, params, desc, offset, limit,
        [](const db::Rows& rows) { return rows.opt_time(0); }, marks);
  } else if (key == "documentno" || key == "status" || key == "sourcetype") {
    // Never NULL; equal as Firebird compares texts, trailing blanks aside.
    ids = idsInKeyOrder<std::optional<std::string>>(ctx, q, sortKeySQL(key), false, where, params, desc, offset, limit,
                                                    text, marks);
  } else if (key == "debittotal" || key == "credittotal") {
    ids = idsInKeyOrder<std::optional<core::Decimal>>(ctx, q, sortKeySQL(key), false, where, params, desc, offset,
                                                      limit, amount, marks);
  } else if (const std::string expr = sortKeySQL(key); !expr.empty()) {
    ids = idsOf(q.query(ctx,
                        fmt::format("SELECT FIRST ? SKIP ? e.\"journalEntryId\"{} ORDER BY {}{}, "
                                    "e.\"journalEntryDate\"{}, e.\"journalEntryId\"{}",
                                    where, expr, dir, tie, tie),
                        withPaging(params, limit, offset)));
  } else {
    std::optional<std::pair<std::vector<std::optional<int64_t>>, int64_t>> walked;
    if (marks) {
      walked = keysFromMark<std::optional<int64_t>>(ctx, q, "e.\"journalEntryId\"", where, params, desc, offset,
                                                    offset + limit, offset, *marks,
                                                    [](const db::Rows& rows) { return rows.opt_int64(0); });
    }
    if (walked) {
      for (const auto& id : walked->first) ids.push_back(id.value_or(0));
    } else {
      ids = idsOf(q.query(ctx,
                          fmt::format("SELECT FIRST ? SKIP ? e.\"journalEntryId\"{} ORDER BY e.\"journalEntryId\"{}",
                                      where, dir),
                          withPaging(params, limit, offset)));
    }
  }
  return headersOf(ctx, q, ids);
}

void sortJournalListRows(std::vector<journalListRow>& rows, std::string_view sortBy, std::string_view sortDir) {
  const std::string key = core::text::to_lower(core::trim_space(sortBy));
  auto lower = [](const std::string& s) { return core::text::to_lower(s); };
  auto by = [&rows](auto keyOf) {
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const journalListRow& a, const journalListRow& b) { return keyOf(a) < keyOf(b); });
  };
  if (key == "status") by([&](const journalListRow& r) { return lower(r.Status); });
  else if (key == "docdate") by([](const journalListRow& r) { return r.DocDate; });
  else if (key == "sourceid") by([](const journalListRow& r) { return r.SourceID; });
  else if (key == "documentno") by([&](const journalListRow& r) { return lower(r.DocumentNo); });
  else if (key == "sourcetype") by([&](const journalListRow& r) { return lower(r.SourceType); });
  else if (key == "debittotal") by([](const journalListRow& r) { return r.DebitTotal; });
  else if (key == "credittotal") by([](const journalListRow& r) { return r.CreditTotal; });
  else by([](const journalListRow& r) { return r.ID; });
  if (core::text::equal_fold(core::trim_space(sortDir), "desc")) std::reverse(rows.begin(), rows.end());
}

journalDetail loadJournalDetail(const core::Context& ctx, const db::Querier& q, int64_t journalID, bool memoCards) {
  if (journalID < 1 || !fitsIntegerColumn(journalID)) failNoRows();
  const NameTables tables = nameTablesIn(ctx, q);
  db::Tx* tx = memoCards && tables.accountCard ? q.tx() : nullptr;
  db::Rows rows = readDetail(ctx, q, tables, journalID, tx != nullptr);
  if (!rows.next()) failNoRows();
  // A table older than the line columns is read without the cards.
  const bool cards = tx && rows.row().find_column("liveCardId") >= 0;
  journalDetail d;
  static_cast<journalListRow&>(d) = headerOf(rows);
  do {
    if (rows.is_null(kDetailLineAt)) continue;
    d.Lines.push_back(lineOf(rows, d.ExchangeRate, kDetailLineAt));
    if (cards) {
      const int64_t card = d.Lines.back().AccountCardID;
      db::memoLiveRow(*tx, "accountCard", kAccountCardLineColumns, card,
                      rows.is_null(kDetailCardAt) ? std::nullopt : std::optional<db::Row>(rows.row()));
    }
  } while (rows.next());
  orderJournalLines(d.Lines);
  normalizeJournalDetailLegacy(d);
  try {
    enrichJournalFromSource(ctx, q, d);
  } catch (const std::exception& e) {
    // A failed statement leaves a Firebird transaction usable.
    core::log_warn("journal {}: completion from {} {} failed, shown as stored: {}", d.ID, d.SourceType, d.SourceID,
                   e.what());
  }
  return d;
}

const std::string& journalHeaderReturningSQL(bool names) {
  static const std::array<std::string, 2> sql{headerReturningSQL(false), headerReturningSQL(true)};
  return sql[names ? 1 : 0];
}

journalListRow journalHeaderOfRow(const db::Row& row) { return headerOf(row); }

void settleWrittenManualJournal(journalDetail& d) {
  orderJournalLines(d.Lines);
  normalizeJournalDetailLegacy(d);
}

void normalizeJournalDetailLegacy(journalDetail& d) {
  if (!isManual(d.SourceType)) return;
  d.ExchangeRate = rateOf(d.ExchangeRate);
  if (d.DocDebitTotal.micros() <= 0 && d.DocCreditTotal.micros() <= 0 &&
      (d.DebitTotal.micros() > 0 || d.CreditTotal.micros() > 0)) {
    d.DocDebitTotal = d.DebitTotal;
    d.DocCreditTotal = d.CreditTotal;
  }
  for (auto& l : d.Lines) {
    const auto docs = journalLineDocAmounts(l.Debit, l.Credit, l.DocDebit, l.DocCredit, d.ExchangeRate);
    l.DocDebit = docs.DocDebit;
    l.DocCredit = docs.DocCredit;
  }
}

nlohmann::ordered_json journalListRowJSON(const journalListRow& row) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  putHeader(j, row, row.Status);
  return j;
}

namespace {

// Valid UTF-8 with nothing to escape: what the encoder copies as it is.
bool copiedAsItIs(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == '"' || c == '\\') return false;
      ++i;
      continue;
    }
    const core::text::Rune r = core::text::decode_utf8(s, i);
    if (!r.valid) return false;
    i += r.len;
  }
  return true;
}

// The members of a reply object written as the encoder writes them (no
// indent, UTF-8 kept, invalid UTF-8 replaced), without building the object:
// a text needing no escape as it is, any other through the encoder.
class ReplyObject {
 public:
  explicit ReplyObject(std::string& out) : out_(out) { out_.push_back('{'); }
  ~ReplyObject() { out_.push_back('}'); }
  ReplyObject(const ReplyObject&) = delete;
  ReplyObject& operator=(const ReplyObject&) = delete;

  void text(std::string_view k, std::string_view v) {
    key(k);
    if (copiedAsItIs(v)) {
      out_.push_back('"');
      out_.append(v);
      out_.push_back('"');
      return;
    }
    out_.append(nlohmann::json(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  void integer(std::string_view k, int64_t v) {
    key(k);
    out_.append(fmt::format_int(v).c_str());
  }
  void amount(std::string_view k, core::Decimal d) {
    key(k);
    const nlohmann::json n = num(d);
    if (n.is_number_float() && std::isfinite(n.get<double>())) {
      std::array<char, 64> digits{};
      const char* end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), n.get<double>());
      out_.append(digits.data(), static_cast<size_t>(end - digits.data()));
      return;
    }
    out_.append(n.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  // The key of a member whose value the caller writes.
  std::string& member(std::string_view k) {
    key(k);
    return out_;
  }

 private:
  void key(std::string_view k) { out_.append(std::exchange(first_, false) ? "\"" : ",\"").append(k).append("\":"); }
  std::string& out_;
  bool first_ = true;
};

}  // namespace

void appendJournalDetailText(std::string& out, const journalDetail& d) {
  ReplyObject o(out);
  o.integer("id", d.ID);
  o.text("documentNo", d.DocumentNo);
  o.text("docDate", d.DocDate);
  o.text("sourceType", d.SourceType);
  o.integer("sourceId", d.SourceID);
  o.text("status", journalEffectiveStatus(d.Status, d.SourceType));
  o.text("notes", d.Notes);
  o.integer("branchId", d.BranchID);
  o.text("branchTxt", d.BranchTxt);
  o.integer("currencyId", d.CurrencyID);
  o.text("currencyTxt", d.CurrencyTxt);
  o.text("currencySymbol", d.CurrencySymbol);
  o.amount("exchangeRate", d.ExchangeRate);
  o.amount("docDebitTotal", d.DocDebitTotal);
  o.amount("docCreditTotal", d.DocCreditTotal);
  o.amount("debitTotal", d.DebitTotal);
  o.amount("creditTotal", d.CreditTotal);
  std::string& lines = o.member("lines");
  lines.push_back('[');
  for (size_t i = 0; i < d.Lines.size(); ++i) {
    const journalLineRow& l = d.Lines[i];
    if (i > 0) lines.push_back(',');
    ReplyObject line(lines);
    line.integer("lineId", l.LineID);
    line.integer("accountCardId", l.AccountCardID);
    line.text("accountCardCode", l.AccountCardCode);
    line.text("accountCardTxt", l.AccountCardTxt);
    line.integer("accountId", l.AccountID);
    line.text("accountTxt", l.AccountTxt);
    line.integer("costCenterId", l.CostCenterID);
    line.text("costCenterTxt", l.CostCenterTxt);
    line.amount("docDebit", l.DocDebit);
    line.amount("docCredit", l.DocCredit);
    line.amount("debit", l.Debit);
    line.amount("credit", l.Credit);
    line.text("notes", l.Notes);
    line.integer("sortOrder", l.SortOrder);
  }
  lines.push_back(']');
}

nlohmann::ordered_json enrichJournalDetailStatus(const std::optional<journalDetail>& detail) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!detail) return j;
  putHeader(j, *detail, journalEffectiveStatus(detail->Status, detail->SourceType));
  nlohmann::ordered_json lines = nlohmann::ordered_json::array();
  for (const auto& l : detail->Lines) lines.push_back(lineJSON(l));
  j["lines"] = std::move(lines);
  return j;
}

}  // namespace qorvan::ledger
