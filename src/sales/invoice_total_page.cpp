#include "sales/invoice_total_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/decimal.hpp"
#include "db/database.hpp"
#include "sales/invoice_schema.hpp"

namespace qorvan::sales {
namespace {

bool isZero(const db::Value& v) {
  using K = db::Value::Kind;
  switch (v.kind()) {
    case K::Null:
      return true;
    case K::Double:
      return v.as_double() == 0;
    default:
      return v.as_int64() == 0;
  }
}

// The next key past key the given way: the total holds six places. A bound
// of it passes over key's rows by their index entries alone; "past key"
// would read their records.
db::Value keyPast(const db::Value& key, bool desc) {
  using K = db::Value::Kind;
  const int64_t step = desc ? -1 : 1;
  switch (key.kind()) {
    case K::Decimal:
      return db::Value(core::Decimal::from_micros(key.as_int64() + step));
    case K::Double:
      return db::Value(std::nextafter(key.as_double(), desc ? -HUGE_VAL : HUGE_VAL));
    default:
      return db::Value(key.as_int64() + step);
  }
}

// A key's rows from an id on, by id: down the (total, id) index; a total of
// 0 is also that of no total.
std::string runCondition(const db::Value& key) {
  return isZero(key) ? " AND (si.\"salesInvoiceNetTotal\" = 0 OR si.\"salesInvoiceNetTotal\" IS NULL)"
                     : " AND si.\"salesInvoiceNetTotal\" = ?";
}

// The rows read in order, placed: those of the page kept, a mark at every
// kPageMarkEvery-th.
struct Placed {
  int64_t at, skip, end;
  std::vector<int64_t> ids;
  std::vector<handler::PageMark> passed;
  void put(const db::Value& key, int64_t id) {
    if (at >= skip && at < end) ids.push_back(id);
    if (at > 0 && at % handler::kPageMarkEvery == 0) passed.push_back({.at = at, .key = key, .id = id});
    ++at;
  }
};

// Rows of key from the id on, by id, until the page's end; whether the
// key's rows ended first.
bool readRun(const core::Context& ctx, db::Tx& tx, const TotalTiedList& l, const db::Value& key,
             std::optional<int64_t> fromId, Placed& p) {
  const int64_t n = p.end - p.at;
  if (n <= 0) return false;
  std::vector<db::Value> args{n};
  args.insert(args.end(), l.params.begin(), l.params.end());
  std::string sql = "SELECT FIRST ? si.\"salesInvoiceId\" FROM \"salesInvoice\" si" + l.where + runCondition(key);
  if (!isZero(key)) args.push_back(key);
  if (fromId) {
    sql += " AND si.\"salesInvoiceId\" >= ?";
    args.emplace_back(*fromId);
  }
  sql +=
      isZero(key) ? " ORDER BY si.\"salesInvoiceId\"" : " ORDER BY si.\"salesInvoiceNetTotal\", si.\"salesInvoiceId\"";
  int64_t read = 0;
  for (db::Rows r = tx.query(ctx, sql, args); r.next(); ++read) p.put(key, r.get_int64(0));
  return read < n;
}

int64_t changesOf(const core::Context& ctx, db::Tx& tx, const TotalTiedList& l, bool* known,
                  std::vector<const handler::KeptCount*>& due) {
  int64_t changes = 0;
  *known = true;
  for (const handler::KeptCount* k : l.changes) {
    bool settle = false;
    const std::optional<int64_t> n = handler::keptCountTx(ctx, db::Querier(tx), *k, {}, &settle);
    if (settle) due.push_back(k);
    if (!n) {
      *known = false;
      return 0;
    }
    changes += *n;
  }
  return changes;
}

}  // namespace

TotalTiedList totalTiedList(std::string_view where, const std::vector<db::Value>& params, bool desc, bool searched) {
  TotalTiedList l{.list = fmt::format("salesInvoice\x1ftotal,id\x1f{}\x1f{}{}", desc ? "desc" : "asc", where,
                                      handler::pageMarkKeyText(params)),
                  .changes = {&salesInvoiceOrderChanges(), &salesInvoiceSortChanges()},
                  .where = std::string(where),
                  .params = params,
                  .desc = desc};
  if (searched) l.changes.push_back(&salesInvoiceTextChanges());
  return l;
}

std::vector<int64_t> totalTiedPageIds(const core::Context& ctx, db::Tx& tx, const TotalTiedList& l, int64_t skip,
                                      int64_t take, std::vector<const handler::KeptCount*>& due) {
  bool known = false;
  const int64_t changes = l.list.empty() ? 0 : changesOf(ctx, tx, l, &known, due);
  std::optional<handler::PageMark> mark;
  if (known) mark = handler::nearestPageMark(tx, l.list, changes, skip);
  Placed p{.at = mark ? mark->at : 0, .skip = skip, .end = skip + take};
  std::optional<db::Value> after;  // the keys up to it are read
  if (mark) {
    if (!readRun(ctx, tx, l, mark->key, mark->id, p)) {
      if (known) handler::keepPageMarks(tx, l.list, changes, std::move(p.passed));
      return std::move(p.ids);
    }
    after = mark->key;
  }
  // A stretch down the total's index at a time: its keys but the last are
  // whole, their rows put in id order; the last, which the stretch may cut,
  // read by id. A key of many rows costs at most a stretch read twice: the
  // first stretches are short, the later longer.
  int64_t stretch = 16;
  const char* dir = l.desc ? "DESC" : "ASC";
  while (p.at < p.end) {
    const int64_t n = std::min(stretch, p.end - p.at + 1);
    stretch = std::min<int64_t>(stretch * 4, 4096);
    std::vector<db::Value> args{n};
    args.insert(args.end(), l.params.begin(), l.params.end());
    std::string sql =
        fmt::format("SELECT FIRST ? {0}, si.\"salesInvoiceId\" FROM \"salesInvoice\" si{1}", kTotalKey, l.where);
    if (after) {
      sql += fmt::format(" AND {} {} ?", kTotalKey, l.desc ? "<=" : ">=");
      args.push_back(keyPast(*after, l.desc));
    }
    sql += fmt::format(" ORDER BY {} {}", kTotalKey, dir);
    std::vector<std::pair<db::Value, int64_t>> rows;
    for (db::Rows r = tx.query(ctx, sql, args); r.next();) rows.emplace_back(r.get(0), r.get_int64(1));
    const bool ended = static_cast<int64_t>(rows.size()) < n;
    size_t from = 0;
    std::vector<int64_t> run;
    while (from < rows.size() && p.at < p.end) {
      size_t to = from + 1;
      while (to < rows.size() && handler::samePageMarkKey(rows[to].first, rows[from].first)) ++to;
      if (to == rows.size() && !ended) break;  // cut: read by id below
      run.clear();
      for (size_t i = from; i < to; ++i) run.push_back(rows[i].second);
      std::sort(run.begin(), run.end());
      for (const int64_t id : run) p.put(rows[from].first, id);
      after = rows[from].first;
      from = to;
    }
    if (ended || p.at >= p.end) break;
    const db::Value key = rows[from].first;
    if (!readRun(ctx, tx, l, key, std::nullopt, p)) break;
    after = key;
    stretch = 16;  // the next key may be long too
  }
  if (known) handler::keepPageMarks(tx, l.list, changes, std::move(p.passed));
  return std::move(p.ids);
}

void TotalTiedMarks::flushRun() {
  if (!key_) return;
  std::sort(run_.begin(), run_.end());
  for (const int64_t id : run_) {
    if (at_ > 0 && at_ % handler::kPageMarkEvery == 0) passed_.push_back({.at = at_, .key = *key_, .id = id});
    ++at_;
  }
  run_.clear();
}

void TotalTiedMarks::add(const db::Value& key, int64_t id) {
  if (!key_ || !handler::samePageMarkKey(key, *key_)) {
    flushRun();
    key_ = key;
  }
  run_.push_back(id);
}

void TotalTiedMarks::handOut(const db::Tx& tx, int64_t changes) {
  if (passed_.size() >= 16) handler::keepPageMarks(tx, list_, changes, std::exchange(passed_, {}));
}

void TotalTiedMarks::finish(const db::Tx& tx, int64_t changes) {
  flushRun();
  key_.reset();
  handler::keepPageMarks(tx, list_, changes, std::exchange(passed_, {}));
}

}  // namespace qorvan::sales
