#include "ledger/card_period_tallies.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/civil_months.hpp"
#include "core/clock.hpp"
#include "core/dbtime.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "db/ensure_once.hpp"
#include "db/error.hpp"
#include "db/id_list.hpp"
#include "db/schema.hpp"
#include "db/settled_ids.hpp"
#include "handler/background_once.hpp"
#include "ledger/card_balances.hpp"
#include "masters/txt_master.hpp"

namespace qorvan::ledger {
namespace {

using core::CivilTime;
using core::Decimal;

// The sums are kept at three sizes of period, each per card: a year
// (yyyy), a month (yyyymm) and a day (yyyymmdd). A range reads its whole
// years, the whole months at its ends, the whole days at its ends and the
// lines of a day it cuts through, so that a read costs the cards times a
// few dozen rows whatever the years kept.
struct KeptTable {
  const char* table;
  const char* key;  // the period's column
  // The period of a line's entry date, e the entry.
  const char* keyOfDate;
  bool net;  // the month sums keep their net too
  std::string column(std::string_view what) const { return fmt::format("\"{}{}\"", table, what); }
};
const KeptTable kYears{"accountCardYearTally", "Year", "EXTRACT(YEAR FROM e.\"journalEntryDate\")", false};
const KeptTable kMonths{"accountCardPeriodTally", "Month",
                        "EXTRACT(YEAR FROM e.\"journalEntryDate\") * 100 + EXTRACT(MONTH FROM e.\"journalEntryDate\")",
                        true};
const KeptTable kDays{"accountCardDayTally", "Day",
                      "EXTRACT(YEAR FROM e.\"journalEntryDate\") * 10000 + EXTRACT(MONTH FROM e.\"journalEntryDate\") "
                      "* 100 + EXTRACT(DAY FROM e.\"journalEntryDate\")",
                      false};
const KeptTable* const kKept[] = {&kYears, &kMonths, &kDays};

std::string createKept(const KeptTable& t) {
  return fmt::format(
      "CREATE TABLE \"{0}\" ({1} INTEGER NOT NULL, {2} INTEGER NOT NULL, {3}{4} DECIMAL(18,6) NOT NULL, {5} "
      "DECIMAL(18,6) NOT NULL, CONSTRAINT \"PK_{0}\" PRIMARY KEY ({1}, {2}))",
      t.table, t.column("CardId"), t.column(t.key), t.net ? t.column("Net") + " DECIMAL(18,6) NOT NULL, " : "",
      t.column("Debit"), t.column("Credit"));
}

// One row: the line and change ids the sums are complete up to.
constexpr std::string_view kCreateFold =
    "CREATE TABLE \"accountCardPeriodFold\" ("
    "\"accountCardPeriodFoldId\" INTEGER NOT NULL, "
    "\"accountCardPeriodFoldLineId\" BIGINT NOT NULL, "
    "\"accountCardPeriodFoldChangeId\" BIGINT NOT NULL, "
    "\"accountCardPeriodFoldDateTime\" TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
    "CONSTRAINT \"PK_accountCardPeriodFold\" PRIMARY KEY (\"accountCardPeriodFoldId\"))";

// The live line of a live entry; l is the line, e its entry.
constexpr std::string_view kLive =
    "l.\"journalEntryLineIsDeleted\" IS DISTINCT FROM TRUE AND e.\"journalEntryIsDeleted\" IS DISTINCT FROM TRUE "
    "AND l.\"journalEntryLineAccountCardId\" > 0";
// The debits and the credits of the lines grouped.
constexpr std::string_view kSums =
    "SUM(COALESCE(l.\"journalEntryLineDebit\", 0)), SUM(COALESCE(l.\"journalEntryLineCredit\", 0))";

// No change row of a line's card after the first change id and up to the
// second: its last change up to the second, down the descending card-and-id
// index by navigation, is at most the first (parameters: the second, the
// first, the first). An EXISTS there gathers every change row of the card
// into a bitmap for each line, so a fold far behind on a busy card went
// quadratic.
constexpr std::string_view kNoChangeBetween =
    "COALESCE((SELECT FIRST 1 c.\"accountCardBalanceChangeId\" FROM \"accountCardBalanceChange\" c WHERE "
    "c.\"accountCardBalanceChangeCardId\" = l.\"journalEntryLineAccountCardId\" AND "
    "c.\"accountCardBalanceChangeId\" <= ? ORDER BY c.\"accountCardBalanceChangeCardId\" DESC, "
    "c.\"accountCardBalanceChangeId\" DESC), ?) <= ?";

// A kept table's columns as its inserts name them.
std::string keptColumns(const KeptTable& t) {
  return t.column("CardId") + ", " + t.column(t.key) + ", " + (t.net ? t.column("Net") + ", " : "") +
         t.column("Debit") + ", " + t.column("Credit");
}

// Lines per card and period of t, in t's columns ("card", "period", ["net",]
// "debit", "credit"); where is added after the join.
std::string periodSums(const KeptTable& t, std::string_view where) {
  return fmt::format(
      "SELECT s.\"card\", s.\"period\", {}SUM(s.\"debit\"), SUM(s.\"credit\") FROM (SELECT "
      "l.\"journalEntryLineAccountCardId\" AS \"card\", {} AS \"period\", COALESCE(l.\"journalEntryLineCredit\", 0) "
      "AS \"credit\", COALESCE(l.\"journalEntryLineDebit\", 0) AS \"debit\" FROM \"journalEntryLine\" l "
      "JOIN \"journalEntry\" e ON e.\"journalEntryId\" = l.\"journalEntryId\" WHERE {} AND e.\"journalEntryDate\" IS "
      "NOT NULL AND {}) s GROUP BY s.\"card\", s.\"period\"",
      t.net ? "SUM(s.\"credit\") - SUM(s.\"debit\"), " : "", t.keyOfDate, kLive, where);
}

// Rows of a card, its debits and its credits.
void addRows(db::Rows& rs, CardSumsByCard& out) {
  while (rs.next()) {
    CardSums& s = out[rs.get_int64(0)];
    s.debit += rs.opt_decimal(1).value_or(Decimal());
    s.credit += rs.opt_decimal(2).value_or(Decimal());
  }
}

std::unordered_map<int64_t, Decimal> netsOf(const CardSumsByCard& sums) {
  std::unordered_map<int64_t, Decimal> out;
  out.reserve(sums.size());
  for (const auto& [card, s] : sums) out.emplace(card, s.net());
  return out;
}

// The fold row: the line and change ids the kept sums are complete up to,
// and the time of the fold that wrote them.
struct FoldMark {
  int64_t line = 0, change = 0;
  std::string at;
};

std::optional<FoldMark> foldMark(const core::Context& ctx, db::Tx& tx) {
  try {
    auto row = tx.query_row(ctx,
                            "SELECT \"accountCardPeriodFoldLineId\", \"accountCardPeriodFoldChangeId\", "
                            "CAST(\"accountCardPeriodFoldDateTime\" AS VARCHAR(40)) "
                            "FROM \"accountCardPeriodFold\" WHERE \"accountCardPeriodFoldId\" = 1");
    if (!row) return std::nullopt;
    return FoldMark{row->get_int64(0), row->get_int64(1), row->opt_string(2).value_or("")};
  } catch (const core::Error& e) {
    if (!ctx.err().empty() || !db::is_table_unknown(e)) throw;
    return std::nullopt;
  }
}

// The cards whose lines left or moved since the fold's change id.
std::set<int64_t> cardsChangedSince(const core::Context& ctx, db::Tx& tx, int64_t foldChange) {
  std::set<int64_t> changed;
  db::Rows rs = tx.query(ctx,
                         "SELECT DISTINCT \"accountCardBalanceChangeCardId\" FROM \"accountCardBalanceChange\" "
                         "WHERE \"accountCardBalanceChangeId\" > ?",
                         {foldChange});
  while (rs.next()) changed.insert(rs.get_int64(0));
  return changed;
}

int dayKey(const CivilTime& t) { return t.year * 10000 + t.month * 100 + t.day; }
CivilTime dayStart(int key) { return {.year = key / 10000, .month = key / 100 % 100, .day = key % 100}; }
int nextDay(int key) {
  const int y = key / 10000, m = key / 100 % 100;
  if (key % 100 < core::daysInMonth(y, m)) return key + 1;
  return m == 12 ? (y + 1) * 10000 + 101 : y * 10000 + (m + 1) * 100 + 1;
}
int previousDay(int key) {
  const int y = key / 10000, m = key / 100 % 100;
  if (key % 100 > 1) return key - 1;
  return m == 1 ? (y - 1) * 10000 + 1231 : y * 10000 + (m - 1) * 100 + core::daysInMonth(y, m - 1);
}

// Periods first..last of one kept table, both included, added or taken off.
struct Span {
  int first, last;
  int sign = 1;
  friend bool operator==(const Span&, const Span&) = default;
};
// The lines dated from a to b (b included or not).
struct LineSpan {
  CivilTime a, b;
  bool bIncluded;
};
// [from, to] as kept periods: years, months and days, each added or taken
// off, and the lines of the part days at its ends.
struct RangeParts {
  std::vector<Span> years, months, days;
  std::vector<LineSpan> lines;
  const std::vector<Span>& of(const KeptTable& t) const {
    return &t == &kYears ? years : &t == &kMonths ? months : days;
  }
};

// Rows per card that a period of each size holds, relatively. Alike where
// every card moves in every period; a chart of many cards with few lines
// each holds far fewer rows for a month than for a year.
struct PeriodWeights {
  double year = 1, month = 1, day = 0.5;
};

// Periods of the whole days of a range, each counted coef times: the years
// after yearFrom up to yearTo (taken off when yearTo is lower), the months
// and days by key.
struct PeriodCounts {
  int yearFrom = 0, yearTo = 0;
  std::map<int, int> months, days;

  // Adds sign times every day up to day x in one of four shapes, all exact:
  // 0 the years before, x's year's months before x's month, that month's
  // days up to x; 1 the same with x's month whole less its days after x;
  // 2 the years up to x's, less its months after x's month and less the
  // days after x; 3 the same with x's month taken off and its days up to x
  // added.
  void addUpTo(int x, int shape, int sign) {
    const int y = x / 10000, m = x / 100 % 100, last = core::daysInMonth(y, m);
    const int monthStart = x / 100 * 100 + 1, monthEnd = x / 100 * 100 + last;
    (sign > 0 ? yearTo : yearFrom) += shape < 2 ? y - 1 : y;
    auto months_ = [&](int a, int b, int coef) {
      for (int k = y * 100 + a; a <= b; ++a, ++k) months[k] += coef * sign;
    };
    auto days_ = [&](int a, int b, int coef) {
      for (int k = a; k <= b; k = nextDay(k)) days[k] += coef * sign;
    };
    switch (shape) {
      case 0:
        months_(1, m - 1, 1), days_(monthStart, x, 1);
        break;
      case 1:
        months_(1, m, 1), days_(nextDay(x), monthEnd, -1);
        break;
      case 2:
        months_(m + 1, 12, -1), days_(nextDay(x), monthEnd, -1);
        break;
      default:
        months_(m, 12, -1), days_(monthStart, x, 1);
        break;
    }
  }
  bool plain() const {
    for (const auto* keys : {&months, &days})
      for (const auto& [k, c] : *keys)
        if (c < -1 || c > 1) return false;
    return true;
  }
  // Rows to read, roughly, per card.
  double cost(const PeriodWeights& w) const {
    auto n = [](const std::map<int, int>& keys) {
      return double(std::count_if(keys.begin(), keys.end(), [](const auto& kv) { return kv.second != 0; }));
    };
    return w.year * std::min(std::abs(yearTo - yearFrom), 6) + w.month * n(months) + w.day * n(days);
  }
  // Runs of neighbouring keys with one coefficient.
  static std::vector<Span> spans(const std::map<int, int>& keys, int (*next)(int)) {
    std::vector<Span> out;
    for (const auto& [k, c] : keys) {
      if (c == 0) continue;
      if (!out.empty() && out.back().sign == c && next(out.back().last) == k) out.back().last = k;
      else out.push_back({k, k, c});
    }
    return out;
  }
};

RangeParts partsOf(const CivilTime& from, const CivilTime& to, const PeriodWeights& w = {}) {
  RangeParts p;
  if (core::civilBefore(to, from)) return p;
  // A database timestamp keeps 100 µs steps, so a day ends in its last 100 µs.
  const bool fromAtStart = from.hour == 0 && from.minute == 0 && from.second == 0 && from.nanos == 0;
  const bool toAtEnd = to.hour == 23 && to.minute == 59 && to.second == 59 && to.nanos >= 999'900'000;
  const int d1 = fromAtStart ? dayKey(from) : nextDay(dayKey(from));
  const int d2 = toAtEnd ? dayKey(to) : previousDay(dayKey(to));
  if (d1 > d2) {
    p.lines.push_back({from, to, true});
    return p;
  }
  if (!fromAtStart) p.lines.push_back({from, dayStart(d1), false});
  if (!toAtEnd) p.lines.push_back({dayStart(nextDay(d2)), to, true});
  // The whole days are every day up to d2 less every day before d1, in the
  // shapes that read the fewest rows once what both hold cancels out.
  const bool fromFirstDay = d1 <= 10101;
  std::optional<PeriodCounts> best;
  for (int end = 0; end < 4; ++end) {
    for (int start = 0; start < (fromFirstDay ? 1 : 4); ++start) {
      PeriodCounts c;
      c.addUpTo(d2, end, 1);
      if (!fromFirstDay) c.addUpTo(previousDay(d1), start, -1);
      if (c.plain() && (!best || c.cost(w) < best->cost(w))) best = std::move(c);
    }
  }
  if (best->yearTo > best->yearFrom) p.years.push_back({best->yearFrom + 1, best->yearTo, 1});
  if (best->yearTo < best->yearFrom) p.years.push_back({best->yearTo + 1, best->yearFrom, -1});
  p.months = PeriodCounts::spans(best->months, core::nextMonth);
  p.days = PeriodCounts::spans(best->days, nextDay);
  return p;
}

// The last whole day of [from, to] where it starts at the origin (its kept
// periods are every whole day up to it), else 0.
int wholeDaysUpTo(const CivilTime& from, const CivilTime& to) {
  if (!(from == CivilTime{}) || core::civilBefore(to, from)) return 0;
  const bool toAtEnd = to.hour == 23 && to.minute == 59 && to.second == 59 && to.nanos >= 999'900'000;
  const int last = toAtEnd ? dayKey(to) : previousDay(dayKey(to));
  return last >= 10101 ? last : 0;
}

// The kept periods of the whole days after day a up to day b, both days
// whole, each sign times.
RangeParts wholeDaysBetween(int a, int b, int sign, const PeriodWeights& w) {
  const CivilTime end = dayStart(b);
  RangeParts p = partsOf(dayStart(nextDay(a)), {end.year, end.month, end.day, 23, 59, 59, 999'999'999}, w);
  for (std::vector<Span>* spans : {&p.years, &p.months, &p.days})
    for (Span& span : *spans) span.sign *= sign;
  return p;
}

// Rows to read per card for the periods of p, as PeriodCounts rates them.
double periodsCost(const RangeParts& p, const PeriodWeights& w) {
  double years = 0, months = 0, days = 0;
  for (const Span& s : p.years) years += s.last - s.first + 1;
  for (const Span& s : p.months) months += (s.last / 100 - s.first / 100) * 12 + s.last % 100 - s.first % 100 + 1;
  for (const Span& s : p.days)
    for (int k = s.first; k <= s.last && days < 400; k = nextDay(k)) ++days;
  return w.year * std::min(years, 6.0) + w.month * months + w.day * days;
}

// The kept tables' rows of a range's periods change only by a fold, which
// moves the fold row: read once per fold row and range, they are kept for
// the handle (its database), a few ranges each, so that a report reads the
// chart's kept rows once per fold and not on every request. The part days'
// lines, the lines after the fold and the cards changed since it are read
// on every request.
using KeptRows = KeptCardSums;

std::string keptRowsKey(const FoldMark& mark, const std::vector<RangeParts>& parts) {
  std::string key = fmt::format("{}/{}/{}", mark.line, mark.change, mark.at);
  for (const RangeParts& p : parts) {
    key += '|';
    for (const KeptTable* t : kKept) {
      key += ';';
      for (const Span& s : p.of(*t)) key += fmt::format("{}:{}:{},", s.first, s.last, s.sign);
    }
  }
  return key;
}

struct KeptRowsCache {
  // The ranges kept per handle, and their rows in all (24 bytes each: some
  // 50 MB at most, and as much again for what a report makes of them).
  static constexpr size_t kRanges = 16, kRows = 2'000'000;
  std::mutex mu;
  // Per handle, the least recently read first.
  std::map<std::weak_ptr<const void>, std::vector<std::pair<std::string, std::shared_ptr<const KeptRows>>>,
           std::owner_less<>>
      byHandle;
  // Per handle the ranges whose rows were read last, the latest last: a
  // fold reads them again for the next requests.
  using Ranges = std::vector<std::pair<CivilTime, CivilTime>>;
  static constexpr size_t kWarmed = 4;
  std::map<std::weak_ptr<const void>, std::vector<Ranges>, std::owner_less<>> readRanges;
  // Per handle the rows being read now, by key: a second reader of the same
  // rows (a start's read-ahead and the first request) waits for the first.
  using Loaded = std::promise<std::shared_ptr<const KeptRows>>;
  struct Loading {
    std::shared_ptr<Loaded> loaded;
    std::shared_future<std::shared_ptr<const KeptRows>> rows;
    int upToDay = 0;     // as the rows will hold it
    bool waits = false;  // the reader waits for another's rows: nobody waits for it
  };
  std::map<std::weak_ptr<const void>, std::map<std::string, Loading>, std::owner_less<>> loading;
  // Per handle the weights sampled, by fold row and month.
  std::map<std::weak_ptr<const void>, std::map<std::string, PeriodWeights>, std::owner_less<>> weights;
};
KeptRowsCache& keptRowsCache() {
  static KeptRowsCache* c = new KeptRowsCache();
  return *c;
}

size_t rowsOf(const KeptRows& rows) {
  size_t n = 0;
  for (const auto& r : rows.ranges) n += r.size();
  return n;
}

// Notes ranges as read last on handle; under the cache's lock.
void noteRangesRead(KeptRowsCache& c, const std::weak_ptr<const void>& handle, const KeptRowsCache::Ranges& ranges) {
  std::erase_if(c.readRanges, [](const auto& kv) { return kv.first.expired(); });
  auto& read = c.readRanges[handle];
  std::erase(read, ranges);
  read.push_back(ranges);
  if (read.size() > KeptRowsCache::kWarmed) read.erase(read.begin());
}

// A reader's claim to read the rows of a key others wait for: they get
// what finish hands over, or nothing (and read them themselves) when the
// claim ends without it.
class KeptRowsClaim {
 public:
  KeptRowsClaim(std::weak_ptr<const void> handle, std::string key, std::shared_ptr<KeptRowsCache::Loaded> loaded)
      : handle_(std::move(handle)), key_(std::move(key)), loaded_(std::move(loaded)) {}
  KeptRowsClaim(const KeptRowsClaim&) = delete;
  KeptRowsClaim& operator=(const KeptRowsClaim&) = delete;
  ~KeptRowsClaim() { finish(nullptr); }
  void finish(std::shared_ptr<const KeptRows> rows) {
    if (!loaded_) return;
    {
      KeptRowsCache& c = keptRowsCache();
      std::lock_guard lk(c.mu);
      if (const auto h = c.loading.find(handle_); h != c.loading.end()) {
        if (const auto it = h->second.find(key_); it != h->second.end() && it->second.loaded == loaded_)
          h->second.erase(it);
        if (h->second.empty()) c.loading.erase(h);
      }
    }
    loaded_->set_value(std::move(rows));
    loaded_.reset();
  }

 private:
  std::weak_ptr<const void> handle_;
  std::string key_;
  std::shared_ptr<KeptRowsCache::Loaded> loaded_;
};

// How long a reader waits for another's read of the same rows before it
// reads them itself.
constexpr auto kKeptRowsWait = std::chrono::seconds(10);

// The rows kept for key, else the ones another reader is reading now
// (waited for). Nothing where neither is there: the caller reads them, and
// claim (where the handle can keep rows) lets later readers wait for it.
std::shared_ptr<const KeptRows> keptRowsOf(const core::Context& ctx, db::Tx& tx, const std::string& key,
                                           const KeptRowsCache::Ranges& ranges, std::optional<KeptRowsClaim>& claim) {
  KeptRowsCache& c = keptRowsCache();
  std::shared_future<std::shared_ptr<const KeptRows>> other;
  {
    std::lock_guard lk(c.mu);
    const std::weak_ptr<const void> handle = tx.handle_token();
    if (const auto h = c.byHandle.find(handle); h != c.byHandle.end()) {
      noteRangesRead(c, h->first, ranges);
      auto& kept = h->second;
      const auto it = std::find_if(kept.begin(), kept.end(), [&](const auto& kv) { return kv.first == key; });
      if (it != kept.end()) {
        std::rotate(it, it + 1, kept.end());
        return kept.back().second;
      }
    }
    if (handle.expired()) return nullptr;
    std::erase_if(c.loading, [](const auto& kv) { return kv.first.expired(); });
    auto& loading = c.loading[handle];
    if (const auto it = loading.find(key); it != loading.end()) {
      other = it->second.rows;
    } else {
      auto loaded = std::make_shared<KeptRowsCache::Loaded>();
      loading.emplace(key, KeptRowsCache::Loading{loaded, loaded->get_future().share(),
                                                  wholeDaysUpTo(ranges.front().first, ranges.front().second)});
      claim.emplace(handle, key, std::move(loaded));
      return nullptr;
    }
  }
  const auto until = std::chrono::steady_clock::now() + kKeptRowsWait;
  while (other.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    ctx.check();
    if (std::chrono::steady_clock::now() > until) return nullptr;
  }
  return other.get();
}

// The rows kept for the key (where the cache holds them), in card order.
std::shared_ptr<const KeptRows> keepKeptRows(db::Tx& tx, const std::string& key, const KeptRowsCache::Ranges& ranges,
                                             const std::vector<CardSumsByCard>& sums) {
  auto rows = std::make_shared<KeptRows>();
  rows->upToDay = wholeDaysUpTo(ranges.front().first, ranges.front().second);
  for (const CardSumsByCard& m : sums) {
    rows->ranges.emplace_back(m.begin(), m.end());
    std::sort(rows->ranges.back().begin(), rows->ranges.back().end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  const std::weak_ptr<const void> handle = tx.handle_token();
  if (handle.expired()) return rows;
  const size_t n = rowsOf(*rows);
  if (n > KeptRowsCache::kRows) return rows;
  KeptRowsCache& c = keptRowsCache();
  std::lock_guard lk(c.mu);
  std::erase_if(c.byHandle, [](const auto& kv) { return kv.first.expired(); });
  noteRangesRead(c, handle, ranges);
  auto& kept = c.byHandle[handle];
  // Rows of an older fold row are read no more.
  const std::string fold = key.substr(0, key.find('|') + 1);
  std::erase_if(kept, [&](const auto& kv) { return kv.first.compare(0, fold.size(), fold) != 0 || kv.first == key; });
  size_t total = n;
  for (const auto& kv : kept) total += rowsOf(*kv.second);
  while (!kept.empty() && (kept.size() >= KeptRowsCache::kRanges || total > KeptRowsCache::kRows)) {
    total -= rowsOf(*kept.front().second);
    kept.erase(kept.begin());
  }
  kept.emplace_back(key, rows);
  return rows;
}

// Kept rows of the same fold row (key's part up to its first '|') whose
// first range holds every whole day up to a day near day, so that a range
// up to day reads only the periods between: the nearest where reading
// those costs less than direct (a range's own periods), else nothing. Rows
// another reader is reading now are waited for where they would serve
// best (a start's read-ahead of all time and a first request of another
// range), unless that reader waits itself.
std::shared_ptr<const KeptRows> nearbyUpTo(const core::Context& ctx, db::Tx& tx, const std::string& key, int day,
                                           double direct, const PeriodWeights& w) {
  KeptRowsCache& c = keptRowsCache();
  const std::weak_ptr<const void> handle = tx.handle_token();
  const std::string fold = key.substr(0, key.find('|') + 1);
  const auto costTo = [&](int upTo) {
    return upTo == day ? 0.0 : periodsCost(wholeDaysBetween(std::min(day, upTo), std::max(day, upTo), 1, w), w);
  };
  std::shared_ptr<const KeptRows> best;
  double bestCost = direct;
  std::shared_future<std::shared_ptr<const KeptRows>> other;
  {
    std::lock_guard lk(c.mu);
    if (const auto h = c.byHandle.find(handle); h != c.byHandle.end())
      for (const auto& [k, rows] : h->second)
        if (rows->upToDay > 0 && k.compare(0, fold.size(), fold) == 0)
          if (const double cost = costTo(rows->upToDay); cost < bestCost) {
            best = rows;
            bestCost = cost;
          }
    if (best) return best;
    const auto h = c.loading.find(handle);
    if (h == c.loading.end()) return nullptr;
    const KeptRowsCache::Loading* own = nullptr;
    const KeptRowsCache::Loading* waitFor = nullptr;
    for (const auto& [k, l] : h->second) {
      if (k == key) own = &l;
      else if (!l.waits && l.upToDay > 0 && k.compare(0, fold.size(), fold) == 0)
        if (const double cost = costTo(l.upToDay); cost < bestCost) {
          waitFor = &l;
          bestCost = cost;
        }
    }
    if (!waitFor) return nullptr;
    if (own) h->second.at(key).waits = true;
    other = waitFor->rows;
  }
  const auto until = std::chrono::steady_clock::now() + kKeptRowsWait;
  while (other.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    ctx.check();
    if (std::chrono::steady_clock::now() > until) return nullptr;
  }
  std::shared_ptr<const KeptRows> rows = other.get();
  return rows && rows->upToDay > 0 ? rows : nullptr;
}

// Whether kept rows of the fold row of key (or rows being read) hold a
// range from the origin that nearbyUpTo may start from.
bool nearbyUpToMayServe(db::Tx& tx, const std::string& key) {
  KeptRowsCache& c = keptRowsCache();
  const std::string fold = key.substr(0, key.find('|') + 1);
  std::lock_guard lk(c.mu);
  const std::weak_ptr<const void> handle = tx.handle_token();
  if (const auto h = c.byHandle.find(handle); h != c.byHandle.end())
    for (const auto& [k, rows] : h->second)
      if (rows->upToDay > 0 && k.compare(0, fold.size(), fold) == 0) return true;
  if (const auto h = c.loading.find(handle); h != c.loading.end())
    for (const auto& [k, l] : h->second)
      if (k != key && !l.waits && l.upToDay > 0 && k.compare(0, fold.size(), fold) == 0) return true;
  return false;
}

// The kept rows at most a sample of the weights counts per period.
constexpr int64_t kWeightSample = 20000;

// The weights of the kept rows counted (at most a sample each) in the
// month before at's, its year and its days, kept per handle and fold row;
// alike where those periods hold nothing.
PeriodWeights periodWeightsAt(const core::Context& ctx, db::Tx& tx, const std::string& key, const CivilTime& at) {
  KeptRowsCache& c = keptRowsCache();
  const std::weak_ptr<const void> handle = tx.handle_token();
  const std::string of = key.substr(0, key.find('|') + 1);
  {
    std::lock_guard lk(c.mu);
    if (const auto h = c.weights.find(handle); h != c.weights.end())
      if (const auto it = h->second.find(of); it != h->second.end()) return it->second;
  }
  const auto count = [&](const KeptTable& t, int64_t low, int64_t high) {
    const auto row = tx.query_row(
        ctx,
        fmt::format("SELECT COUNT(*) FROM (SELECT 1 AS \"one\" FROM \"{}\" WHERE {} >= ? AND {} <= ? ROWS ?)", t.table,
                    t.column(t.key), t.column(t.key)),
        {low, high, kWeightSample});
    return double(row ? row->get_int64(0) : 0);
  };
  const int month = core::previousMonth(core::monthKey(at.year, at.month));
  const int days = core::daysInMonth(month / 100, month % 100);
  const double year = count(kYears, month / 100, month / 100), inMonth = count(kMonths, month, month),
               perDay = count(kDays, int64_t(month) * 100 + 1, int64_t(month) * 100 + days) / days;
  PeriodWeights w;
  if (year + inMonth + perDay > 0) w = {std::max(year, 0.5), std::max(inMonth, 0.5), std::max(perDay, 0.5)};
  if (handle.expired()) return w;
  std::lock_guard lk(c.mu);
  std::erase_if(c.weights, [](const auto& kv) { return kv.first.expired(); });
  auto& kept = c.weights[handle];
  // Those of an older fold row serve no read.
  kept.clear();
  kept[of] = w;
  return w;
}

// The spans as one condition on key.
std::string spansCond(const std::string& key, const std::vector<Span>& spans, std::vector<db::Value>& params) {
  std::string c;
  for (const Span& s : spans) {
    c += fmt::format("{}({} >= ? AND {} <= ?)", c.empty() ? "" : " OR ", key, key);
    params.insert(params.end(), {int64_t(s.first), int64_t(s.last)});
  }
  return "(" + c + ")";
}

// The kept rows of each range's periods added to its sums, every kept
// table read once over the periods of every range, down its period's index
// (of the cards from cards.first to cards.second, where given). The rows
// come as kept and are counted here into the ranges whose periods hold
// them: grouping them in the database sorted every row read, most of the
// read at 100,000 cards.
void addKeptRows(const core::Context& ctx, db::Tx& tx, const std::vector<RangeParts>& parts,
                 std::vector<CardSumsByCard>& out, std::optional<std::pair<int64_t, int64_t>> cards) {
  for (const KeptTable* t : kKept) {
    std::vector<Span> all;
    for (const RangeParts& p : parts)
      for (const Span& s : p.of(*t))
        if (std::find(all.begin(), all.end(), s) == all.end()) all.push_back(s);
    if (all.empty()) continue;
    const std::string key = t->column(t->key);
    std::vector<db::Value> params;
    std::string where = spansCond(key, all, params);
    if (cards) {
      where += fmt::format(" AND {} >= ? AND {} <= ?", t->column("CardId"), t->column("CardId"));
      params.insert(params.end(), {cards->first, cards->second});
    }
    std::vector<const std::vector<Span>*> spansOf;
    for (const RangeParts& p : parts) spansOf.push_back(&p.of(*t));
    db::Rows rs = tx.query(ctx,
                           fmt::format("SELECT {}, {}, {}, {} FROM \"{}\" WHERE {}", t->column("CardId"), key,
                                       t->column("Debit"), t->column("Credit"), t->table, where),
                           params);
    while (rs.next()) {
      const int64_t card = rs.get_int64(0), period = rs.get_int64(1);
      const Decimal debit = rs.get_decimal(2), credit = rs.get_decimal(3);
      for (size_t r = 0; r < out.size(); ++r) {
        const auto span = std::find_if(spansOf[r]->begin(), spansOf[r]->end(),
                                       [&](const Span& s) { return s.first <= period && period <= s.last; });
        if (span == spansOf[r]->end()) continue;
        CardSums& s = out[r][card];
        if (span->sign > 0) {
          s.debit += debit;
          s.credit += credit;
        } else {
          s.debit -= debit;
          s.credit -= credit;
        }
      }
    }
  }
}

// The kept rows and the cards changed since the fold, for a caller that
// adds the rest to the kept rows itself.
struct KeptApart {
  std::shared_ptr<const KeptRows> kept;
  std::set<int64_t> changed;
};

// The sums of each of the ranges, read together: each kept table once with
// a pair of columns per range, the lines after the fold once, the cards
// changed since it once. A card is in a range's sums when a line or kept
// row of it counts there. With apart, the kept rows go there and out holds
// what the read adds.
std::vector<CardSumsByCard> keptSumsOf(const core::Context& ctx, db::Tx& tx, const FoldMark& mark,
                                       const std::vector<std::pair<CivilTime, CivilTime>>& ranges, bool& due,
                                       KeptApart* apart = nullptr) {
  const int64_t foldLine = mark.line, foldChange = mark.change;
  std::vector<CardSumsByCard> out(ranges.size());
  std::vector<RangeParts> parts;
  for (const auto& [from, to] : ranges) parts.push_back(partsOf(from, to));
  const std::set<int64_t> changed = cardsChangedSince(ctx, tx, foldChange);

  // A row of a card, then per range its debits and credits (NULL where
  // nothing of the card counts in that range), from column first on.
  auto addPerRange = [&](const db::Rows& rs, int first = 1) {
    const int64_t card = rs.get_int64(0);
    for (size_t r = 0; r < out.size(); ++r) {
      const int c = first + int(2 * r);
      if (!rs.opt_decimal(c) && !rs.opt_decimal(c + 1)) continue;
      CardSums& s = out[r][card];
      s.debit += rs.opt_decimal(c).value_or(Decimal());
      s.credit += rs.opt_decimal(c + 1).value_or(Decimal());
    }
  };
  // Per range a debit and a credit column of the values passing that
  // range's condition; cond(r, params) writes it.
  auto perRange = [&](std::string_view debit, std::string_view credit,
                      const std::function<std::string(size_t, std::vector<db::Value>&)>& cond,
                      std::vector<db::Value>& params) {
    std::string cols;
    for (size_t r = 0; r < out.size(); ++r)
      for (const std::string_view v : {debit, credit})
        cols += fmt::format("{}SUM(IIF({}, {}, NULL))", cols.empty() ? "" : ", ", cond(r, params), v);
    return cols;
  };

  // The kept rows of the ranges' periods: those kept for the fold row, else
  // read now.
  const std::string keptKey = keptRowsKey(mark, parts);
  std::optional<KeptRowsClaim> claim;
  if (auto kept = keptRowsOf(ctx, tx, keptKey, ranges, claim)) {
    if (apart) apart->kept = std::move(kept);
    else
      for (size_t r = 0; r < out.size(); ++r) out[r] = CardSumsByCard(kept->ranges[r].begin(), kept->ranges[r].end());
  } else {
    // The periods each range is read by, weighed by the rows they hold:
    // sampled where that may matter (kept rows to start from, or periods
    // chosen otherwise where months hold far fewer rows than years). A
    // range from the origin reads the rows kept of one up to a nearby day
    // and the periods between where those cost less.
    constexpr PeriodWeights kSparse{12, 1, 1.0 / 30};
    bool weighs = nearbyUpToMayServe(tx, keptKey);
    for (size_t r = 0; r < ranges.size() && !weighs; ++r) {
      const RangeParts a = partsOf(ranges[r].first, ranges[r].second, kSparse);
      weighs = a.years != parts[r].years || a.months != parts[r].months || a.days != parts[r].days;
    }
    const PeriodWeights w = weighs ? periodWeightsAt(ctx, tx, keptKey, ranges.back().second) : PeriodWeights{};
    std::vector<std::shared_ptr<const KeptRows>> near(ranges.size());
    for (size_t r = 0; r < ranges.size(); ++r) {
      RangeParts weighed = partsOf(ranges[r].first, ranges[r].second, w);
      const int day = wholeDaysUpTo(ranges[r].first, ranges[r].second);
      if (day) near[r] = nearbyUpTo(ctx, tx, keptKey, day, periodsCost(weighed, w), w);
      if (near[r]) {
        weighed = near[r]->upToDay == day  ? RangeParts{}
                  : near[r]->upToDay < day ? wholeDaysBetween(near[r]->upToDay, day, 1, w)
                                           : wholeDaysBetween(day, near[r]->upToDay, -1, w);
      }
      // The lines of the part days are the range's whatever its periods.
      weighed.lines = std::move(parts[r].lines);
      parts[r] = std::move(weighed);
    }
    addKeptRows(ctx, tx, parts, out, std::nullopt);
    for (size_t r = 0; r < ranges.size(); ++r) {
      if (!near[r]) continue;
      for (const auto& [card, sums] : near[r]->ranges.front()) {
        CardSums& s = out[r][card];
        s.debit += sums.debit;
        s.credit += sums.credit;
      }
    }
    std::shared_ptr<const KeptRows> stored = keepKeptRows(tx, keptKey, ranges, out);
    if (claim) claim->finish(stored);
    if (apart) {
      apart->kept = std::move(stored);
      for (CardSumsByCard& sums : out) sums.clear();
    }
  }

  // Lines up to the fold of the part days; the entry date's index leads,
  // the line id only filters ("+ 0"). The outer join keeps the entries
  // first and "+ 0" keeps the card index out: else Firebird walks every
  // line down the card index for the grouping (its statistics of indexes
  // made on empty tables rate every index alike).
  for (size_t r = 0; r < out.size(); ++r) {
    for (const LineSpan& s : parts[r].lines) {
      if (!core::civilBefore(s.a, s.b) && !(s.bIncluded && s.a == s.b)) continue;
      db::Rows rs = tx.query(ctx,
                             "SELECT l.\"journalEntryLineAccountCardId\", " + std::string(kSums) +
                                 " FROM \"journalEntry\" e LEFT JOIN \"journalEntryLine\" l ON l.\"journalEntryId\" = "
                                 "e.\"journalEntryId\" WHERE l.\"journalEntryLineIsDeleted\" IS DISTINCT FROM TRUE AND "
                                 "e.\"journalEntryIsDeleted\" IS DISTINCT FROM TRUE AND "
                                 "l.\"journalEntryLineAccountCardId\" + 0 > 0 AND e.\"journalEntryDate\" >= ? AND "
                                 "e.\"journalEntryDate\" " +
                                 (s.bIncluded ? "<=" : "<") +
                                 " ? AND l.\"journalEntryLineId\" + 0 <= ? GROUP BY l.\"journalEntryLineAccountCardId\"",
                             {s.a, s.b, foldLine});
      addRows(rs, out[r]);
    }
  }

  // Per range the lines dated inside it.
  auto dateCond = [&](size_t r, std::vector<db::Value>& ps) {
    ps.insert(ps.end(), {db::Value(ranges[r].first), db::Value(ranges[r].second)});
    return std::string("e.\"journalEntryDate\" + 0 >= ? AND e.\"journalEntryDate\" + 0 <= ?");
  };
  // The lines after the fold, read by the line key; the count over every
  // date tells how far the fold is behind.
  int64_t tail = 0;
  {
    std::vector<db::Value> params;
    const std::string cols = perRange("COALESCE(l.\"journalEntryLineDebit\", 0)",
                                      "COALESCE(l.\"journalEntryLineCredit\", 0)", dateCond, params);
    params.emplace_back(foldLine);
    db::Rows rs = tx.query(ctx,
                           "SELECT l.\"journalEntryLineAccountCardId\", COUNT(*), " + cols +
                               " FROM \"journalEntryLine\" l JOIN \"journalEntry\" e ON e.\"journalEntryId\" = "
                               "l.\"journalEntryId\" WHERE l.\"journalEntryLineId\" > ? AND " +
                               std::string(kLive) + " GROUP BY l.\"journalEntryLineAccountCardId\"",
                           params);
    while (rs.next()) {
      tail += rs.get_int64(1);
      addPerRange(rs, 2);
    }
  }

  // Cards changed since the fold read every line of the ranges.
  if (!changed.empty()) {
    const std::vector<int64_t> ids(changed.begin(), changed.end());
    for (auto& sums : out)
      for (int64_t c : ids) sums.erase(c);
    CivilTime low = ranges.front().first, high = ranges.front().second;
    for (const auto& [from, to] : ranges) {
      if (core::civilBefore(from, low)) low = from;
      if (core::civilBefore(high, to)) high = to;
    }
    std::vector<db::Value> params;
    const std::string cols = perRange("COALESCE(l.\"journalEntryLineDebit\", 0)",
                                      "COALESCE(l.\"journalEntryLineCredit\", 0)", dateCond, params);
    db::Rows rs = db::query_id_list(tx, ctx,
                                    "SELECT l.\"journalEntryLineAccountCardId\", " + cols +
                                        " FROM \"journalEntryLine\" l JOIN \"journalEntry\" e ON "
                                        "e.\"journalEntryId\" = l.\"journalEntryId\" WHERE "
                                        "l.\"journalEntryLineAccountCardId\" IN ({ids}) AND " +
                                        std::string(kLive) +
                                        " AND e.\"journalEntryDate\" + 0 >= ? AND e.\"journalEntryDate\" + 0 <= ? "
                                        "GROUP BY l.\"journalEntryLineAccountCardId\"",
                                    ids, params, {low, high});
    while (rs.next()) addPerRange(rs);
  }
  due = tail > kPeriodTailLimit || !changed.empty();
  if (apart) apart->changed = changed;
  return out;
}

}  // namespace

void ensureAccountCardPeriodTallySchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  if (!db::tableExists(ctx, db, "journalEntryLine")) return;
  // The change table the fold reads comes with the card balances.
  ensureAccountCardBalanceSchema(ctx, db);
  // Sums kept before the debits and credits were: dropped with their fold
  // mark, so that reads sum the lines until the next fold writes them anew.
  if (db::tableExists(ctx, db, "accountCardPeriodTally") &&
      !db::columnExists(ctx, db, "accountCardPeriodTally", "accountCardPeriodTallyDebit")) {
    if (db::tableExists(ctx, db, "accountCardPeriodFold")) db::dropTable(ctx, db, "accountCardPeriodFold");
    db::dropTable(ctx, db, "accountCardPeriodTally");
  }
  // Month sums folded before the years and days were kept: the fold mark
  // goes, so that the next fold writes all three anew from the lines.
  if (!db::tableExists(ctx, db, kDays.table) && db::tableExists(ctx, db, "accountCardPeriodFold"))
    db::dropTable(ctx, db, "accountCardPeriodFold");
  for (const KeptTable* t : kKept) org::createTableIfMissing(ctx, db, t->table, createKept(*t));
  org::createTableIfMissing(ctx, db, "accountCardPeriodFold", kCreateFold);
  // Reads take the periods of a range down these.
  db::ensureIndexOncePerDatabase(ctx, db, "IX_accountCardPeriodTally_month", kMonths.table,
                                 "CREATE INDEX \"IX_accountCardPeriodTally_month\" ON \"accountCardPeriodTally\" "
                                 "(\"accountCardPeriodTallyMonth\")");
  db::ensureIndexOncePerDatabase(ctx, db, "IX_accountCardDayTally_day", kDays.table,
                                 "CREATE INDEX \"IX_accountCardDayTally_day\" ON \"accountCardDayTally\" "
                                 "(\"accountCardDayTallyDay\")");
  // Read whole, the years of a chart of 100,000 cards over a decade are
  // half a million rows: most of a new range's first read.
  db::ensureIndexOncePerDatabase(ctx, db, "IX_accountCardYearTally_year", kYears.table,
                                 "CREATE INDEX \"IX_accountCardYearTally_year\" ON \"accountCardYearTally\" "
                                 "(\"accountCardYearTallyYear\")");
}
CardSumsByCard accountCardPeriodSumsFullTx(const core::Context& ctx, db::Tx& tx, const core::CivilTime& from,
                                           const core::CivilTime& to) {
  CardSumsByCard out;
  try {
    // The entries join by hash ("+ 0" keeps the keys' indexes out): one pass
    // over each table instead of a look-up per line.
    db::Rows rs = tx.query(ctx,
                           "SELECT l.\"journalEntryLineAccountCardId\", " + std::string(kSums) +
                               " FROM \"journalEntryLine\" l JOIN \"journalEntry\" e ON e.\"journalEntryId\" + 0 = "
                               "l.\"journalEntryId\" + 0 WHERE " +
                               std::string(kLive) +
                               " AND e.\"journalEntryDate\" >= ? AND e.\"journalEntryDate\" <= ? "
                               "GROUP BY l.\"journalEntryLineAccountCardId\"",
                           {from, to});
    addRows(rs, out);
  } catch (const core::Error& e) {
    if (!ctx.err().empty() || !db::is_table_unknown(e)) throw;
  }
  return out;
}

std::unordered_map<int64_t, Decimal> accountCardPeriodNetsFullTx(const core::Context& ctx, db::Tx& tx,
                                                                 const core::CivilTime& from,
                                                                 const core::CivilTime& to) {
  return netsOf(accountCardPeriodSumsFullTx(ctx, tx, from, to));
}

CardPeriodNets accountCardPeriodNetsTx(const core::Context& ctx, db::Tx& tx, const core::CivilTime& from,
                                       const core::CivilTime& to) {
  CardPeriodSums sums = accountCardPeriodSumsTx(ctx, tx, from, to);
  return {netsOf(sums.sums), sums.due};
}

CardPeriodSums accountCardPeriodSumsTx(const core::Context& ctx, db::Tx& tx, const core::CivilTime& from,
                                       const core::CivilTime& to) {
  CardPeriodSums out;
  const auto mark = foldMark(ctx, tx);
  if (!mark) {
    out.sums = accountCardPeriodSumsFullTx(ctx, tx, from, to);
    out.due = !out.sums.empty();
    return out;
  }
  out.sums = std::move(keptSumsOf(ctx, tx, *mark, {{from, to}}, out.due).front());
  return out;
}

CardPeriodSumsOverKept accountCardPeriodSumsUpToAndWithinOverKeptTx(const core::Context& ctx, db::Tx& tx,
                                                                    const core::CivilTime& from,
                                                                    const core::CivilTime& to) {
  const auto mark = foldMark(ctx, tx);
  if (!mark) {
    CardPeriodSumsPair sums = accountCardPeriodSumsUpToAndWithinTx(ctx, tx, from, to);
    return {nullptr, std::move(sums.upTo), std::move(sums.within), {}, sums.due};
  }
  CardPeriodSumsOverKept out;
  KeptApart apart;
  std::vector<CardSumsByCard> sums = keptSumsOf(ctx, tx, *mark, {{CivilTime{}, to}, {from, to}}, out.due, &apart);
  out.kept = std::move(apart.kept);
  out.upTo = std::move(sums[0]);
  out.within = std::move(sums[1]);
  out.replaced.assign(apart.changed.begin(), apart.changed.end());
  return out;
}

CardPeriodSumsPair accountCardPeriodSumsUpToAndWithinTx(const core::Context& ctx, db::Tx& tx,
                                                        const core::CivilTime& from, const core::CivilTime& to) {
  const core::CivilTime origin{};
  const auto mark = foldMark(ctx, tx);
  if (!mark) {
    CardPeriodSums up = accountCardPeriodSumsTx(ctx, tx, origin, to), in = accountCardPeriodSumsTx(ctx, tx, from, to);
    return {std::move(up.sums), std::move(in.sums), up.due || in.due};
  }
  CardPeriodSumsPair out;
  std::vector<CardSumsByCard> sums = keptSumsOf(ctx, tx, *mark, {{origin, to}, {from, to}}, out.due);
  out.upTo = std::move(sums[0]);
  out.within = std::move(sums[1]);
  return out;
}

bool foldAccountCardPeriodTallies(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                  std::chrono::milliseconds wait) {
  ensureAccountCardPeriodTallySchema(ctx, db);
  if (!db::tableExists(ctx, db, "accountCardPeriodFold")) return false;
  int64_t line = 0, change = 0;
  {
    auto tx = db->begin(ctx, db::TxOptions::fresh_read_only());
    line = db::issuedIdUpTo(ctx, tx, "journalEntryLine", "journalEntryLineId");
    change = db::issuedIdUpTo(ctx, tx, "accountCardBalanceChange", "accountCardBalanceChangeId");
    tx.commit();
  }
  if (!db::waitForOlderTransactions(ctx, db, wait)) return false;
  try {
    auto tx = db->begin(ctx, db::TxOptions::read_write());
    // The fold row first: a second fold meets its lock and leaves the
    // work to this one.
    auto row = tx.query_row(ctx,
                            "SELECT \"accountCardPeriodFoldLineId\", \"accountCardPeriodFoldChangeId\" "
                            "FROM \"accountCardPeriodFold\" WHERE \"accountCardPeriodFoldId\" = 1 WITH LOCK");
    if (!row) {
      tx.exec(ctx,
              "INSERT INTO \"accountCardPeriodFold\" (\"accountCardPeriodFoldId\", \"accountCardPeriodFoldLineId\", "
              "\"accountCardPeriodFoldChangeId\") VALUES (1, ?, ?)",
              {line, change});
      for (const KeptTable* t : kKept) {
        tx.exec(ctx, fmt::format("DELETE FROM \"{}\"", t->table));
        tx.exec(ctx,
                fmt::format("INSERT INTO \"{}\" ({}) ", t->table, keptColumns(*t)) +
                    periodSums(*t, "l.\"journalEntryLineId\" <= ?"),
                {line});
      }
      tx.commit();
      return true;
    }
    const int64_t foldLine = row->get_int64(0), foldChange = row->get_int64(1);
    if (foldLine >= line && foldChange >= change) {
      tx.commit();
      return true;
    }
    std::vector<int64_t> changed;
    {
      db::Rows rs = tx.query(ctx,
                             "SELECT DISTINCT \"accountCardBalanceChangeCardId\" FROM \"accountCardBalanceChange\" "
                             "WHERE \"accountCardBalanceChangeId\" > ? AND \"accountCardBalanceChangeId\" <= ?",
                             {foldChange, change});
      while (rs.next()) changed.push_back(rs.get_int64(0));
    }
    for (const KeptTable* t : kKept) {
      if (!changed.empty()) {
        db::exec_id_list(tx, ctx, fmt::format("DELETE FROM \"{}\" WHERE {} IN ({{ids}})", t->table, t->column("CardId")),
                         changed);
        db::exec_id_list(
            tx, ctx,
            fmt::format("INSERT INTO \"{}\" ({}) ", t->table, keptColumns(*t)) +
                periodSums(*t, "l.\"journalEntryLineAccountCardId\" IN ({ids}) AND l.\"journalEntryLineId\" <= ?"),
            changed, {}, {line});
      }
      if (line > foldLine) {
        const std::string net = t->net ? fmt::format("{0} = t.{0} + n.\"net\", ", t->column("Net")) : "";
        tx.exec(ctx,
                fmt::format("MERGE INTO \"{}\" t USING (", t->table) +
                    periodSums(*t, "l.\"journalEntryLineId\" > ? AND l.\"journalEntryLineId\" <= ? AND " +
                                       std::string(kNoChangeBetween)) +
                    fmt::format(") n (\"card\", \"period\", {}\"debit\", \"credit\") ON t.{} = n.\"card\" AND "
                                "t.{} = n.\"period\" WHEN MATCHED THEN UPDATE SET {}{} = t.{} + n.\"debit\", "
                                "{} = t.{} + n.\"credit\" WHEN NOT MATCHED THEN INSERT ({}) VALUES (n.\"card\", "
                                "n.\"period\", {}n.\"debit\", n.\"credit\")",
                                t->net ? "\"net\", " : "", t->column("CardId"), t->column(t->key), net,
                                t->column("Debit"), t->column("Debit"), t->column("Credit"), t->column("Credit"),
                                keptColumns(*t), t->net ? "n.\"net\", " : ""),
                {foldLine, line, change, foldChange, foldChange});
      }
    }
    tx.exec(ctx,
            "UPDATE \"accountCardPeriodFold\" SET \"accountCardPeriodFoldLineId\" = ?, "
            "\"accountCardPeriodFoldChangeId\" = ?, \"accountCardPeriodFoldDateTime\" = CURRENT_TIMESTAMP "
            "WHERE \"accountCardPeriodFoldId\" = 1",
            {std::max(line, foldLine), std::max(change, foldChange)});
    tx.commit();
    return true;
  } catch (const core::Error& e) {
    if (!ctx.err().empty()) throw;
    // Another fold holds the row: it takes these lines too, or the next does.
    core::log_warn("card period sums: not folded, later: {}", e.what());
    return false;
  }
}

void readKeptCardSumsAgain(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  auto tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
  const std::optional<FoldMark> mark = foldMark(ctx, tx);
  std::vector<KeptRowsCache::Ranges> wanted;
  if (mark) {
    KeptRowsCache& c = keptRowsCache();
    std::lock_guard lk(c.mu);
    if (const auto it = c.readRanges.find(tx.handle_token()); it != c.readRanges.end()) wanted = it->second;
  }
  // The latest first: the cache drops the least recently read.
  std::reverse(wanted.begin(), wanted.end());
  for (const KeptRowsCache::Ranges& ranges : wanted) {
    bool due = false;
    KeptApart apart;
    keptSumsOf(ctx, tx, *mark, ranges, due, &apart);
  }
  tx.commit();
}

std::vector<std::pair<int64_t, int64_t>> cardIdSlices(int64_t top, int readers) {
  const int n = top > 4 * readers ? std::max(readers, 1) : 1;
  std::vector<std::pair<int64_t, int64_t>> slices;
  for (int k = 0; k < n; ++k)
    slices.emplace_back(k == 0 ? std::numeric_limits<int64_t>::min() : top * k / n + 1,
                        k + 1 == n ? std::numeric_limits<int64_t>::max() : top * (k + 1) / n);
  return slices;
}

void readTrialKeptSumsAhead(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                            const core::CivilTime& from, const core::CivilTime& to, int readers) {
  auto tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
  const std::optional<FoldMark> mark = foldMark(ctx, tx);
  if (!mark) return;
  const KeptRowsCache::Ranges ranges{{CivilTime{}, to}, {from, to}};
  std::vector<RangeParts> parts;
  for (const auto& [a, b] : ranges) parts.push_back(partsOf(a, b));
  const std::string key = keptRowsKey(*mark, parts);
  std::optional<KeptRowsClaim> claim;
  if (keptRowsOf(ctx, tx, key, ranges, claim) || !claim) return;
  // Slices of the card ids, the last open: each read in a snapshot of its
  // own that reads the same fold row, so the same kept rows (a fold writes
  // them and the row in one transaction).
  const std::vector<std::pair<int64_t, int64_t>> slices =
      cardIdSlices(db::issuedIdUpTo(ctx, tx, "accountCard", "accountCardId"), readers);
  const std::string fold = keptRowsKey(*mark, {});
  std::vector<std::future<std::optional<std::vector<CardSumsByCard>>>> others;
  for (size_t k = 1; k < slices.size(); ++k)
    others.push_back(std::async(std::launch::async, [&, k]() -> std::optional<std::vector<CardSumsByCard>> {
      try {
        auto own = db->begin(ctx, db::TxOptions::snapshot_read_only());
        const std::optional<FoldMark> seen = foldMark(ctx, own);
        if (!seen || keptRowsKey(*seen, {}) != fold) return std::nullopt;
        std::vector<CardSumsByCard> sums(ranges.size());
        addKeptRows(ctx, own, parts, sums, slices[k]);
        own.commit();
        return sums;
      } catch (const std::exception& e) {
        core::log_warn("card period sums: a slice not read ahead apart, read with the others: {}", e.what());
        return std::nullopt;
      }
    }));
  std::vector<CardSumsByCard> out(ranges.size());
  addKeptRows(ctx, tx, parts, out, slices.front());
  for (size_t k = 1; k < slices.size(); ++k) {
    std::optional<std::vector<CardSumsByCard>> got = others[k - 1].get();
    if (!got) {
      addKeptRows(ctx, tx, parts, out, slices[k]);
      continue;
    }
    for (size_t r = 0; r < out.size(); ++r) out[r].merge((*got)[r]);
  }
  claim->finish(keepKeptRows(tx, key, ranges, out));
  tx.commit();
}

void readKeptPeriodWeights(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  auto tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
  if (const std::optional<FoldMark> mark = foldMark(ctx, tx)) {
    const auto now = core::systemClock().wallNow().time_since_epoch();
    periodWeightsAt(ctx, tx, keptRowsKey(*mark, {}) + "|",
                    core::LocalCivil(
                        core::Time::from_unix_nano(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count())));
  }
  tx.commit();
}

void foldAccountCardPeriodTalliesLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                                       const std::shared_ptr<db::Database>& db) {
  handler::startOncePerDatabase(ctx, tasks, db, "card period sums", std::chrono::minutes(10),
                                [](const core::Context& tctx, const std::shared_ptr<db::Database>& d) {
                                  if (!foldAccountCardPeriodTallies(tctx, d, std::chrono::seconds(10))) return;
                                  try {
                                    readKeptCardSumsAgain(tctx, d);
                                    readKeptPeriodWeights(tctx, d);
                                  } catch (const core::Error& e) {
                                    if (!tctx.err().empty()) throw;
                                    // The next request reads them.
                                    core::log_warn("card period sums: not read again after the fold: {}", e.what());
                                  }
                                });
}

}  // namespace qorvan::ledger
