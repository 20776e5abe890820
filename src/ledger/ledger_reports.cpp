#include "ledger/ledger_reports.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/id_list.hpp"
#include "db/schema.hpp"
#include "db/settled_ids.hpp"
#include "db/ensure_once.hpp"
#include "db/names.hpp"
#include "db/error.hpp"
#include "db/text_search.hpp"
#include "handler/app.hpp"
#include "handler/background_once.hpp"
#include "handler/kept_counts.hpp"
#include "ledger/account_card_schema.hpp"
#include "ledger/card_period_tallies.hpp"
#include "ledger/journal_schema.hpp"
#include "ledger/codes.hpp"
#include "ledger/trial_label_copy.hpp"

namespace qorvan::ledger {
namespace {

using core::Decimal;

constexpr int64_t kDayNanos = 24LL * 3600 * 1'000'000'000;
// Amounts at or below this are zero.
const Decimal kTiny = Decimal::from_micros(0);

db::Value at(core::Time t) { return db::Value(core::LocalCivil(t)); }

core::Time startOf1970() { return core::Time::from_unix(0); }

Decimal dec0(const db::Row& r, db::Col c) { return r.opt_decimal(c).value_or(Decimal()); }

// A database without the journal tables sums nothing.
bool missingJournal(const std::exception& e) {
  return core::text::ascii_lower(e.what()).find("journalentry") != std::string::npos;
}

void putIfNonZero(nlohmann::json& j, const char* key, Decimal d) {
  if (d != Decimal()) j[key] = d.to_double();
}

// The live lines of live, posted, dated entries (a manual draft counts for
// nothing until it posts: it may not balance yet).
constexpr const char* kLiveLines =
    "FROM \"journalEntryLine\" l JOIN \"journalEntry\" e ON e.\"journalEntryId\" = l.\"journalEntryId\" "
    "WHERE l.\"journalEntryLineIsDeleted\" IS DISTINCT FROM TRUE AND e.\"journalEntryIsDeleted\" IS DISTINCT FROM "
    "TRUE AND e.\"journalEntryStatus\" IS DISTINCT FROM 'Draft' AND e.\"journalEntryDate\" IS NOT NULL ";

// One card's lines come down the card index: "+ 0" keeps the date index
// from driving, which walks every entry of the dates for a card of few lines.
constexpr const char* kDateBefore = "e.\"journalEntryDate\" + 0 < ?";

// Whether a card's lines before the instant can sum to anything: before
// the origin (a statement from the first day) an entry that early is looked
// for down the date's index, so a busy card's lines are not all read for an
// opening balance of nothing.
bool linesMayLieBefore(const core::Context& ctx, db::Tx& tx, core::Time before) {
  if (before.unix_seconds() > startOf1970().unix_seconds()) return true;
  try {
    return tx.query_row(ctx, "SELECT FIRST 1 1 FROM \"journalEntry\" e WHERE e.\"journalEntryDate\" < ?", {at(before)})
        .has_value();
  } catch (const std::exception& e) {
    if (missingJournal(e)) return false;
    throw;
  }
}

// Sorted card ids as ranges of the key and the ids far from others. A
// list of many ids is matched against every card of the table, so cards
// close together are read as a range of the key, the cards between
// included; at most a few dozen ranges, split at the widest gaps.
struct CardRuns {
  std::vector<std::pair<int64_t, int64_t>> ranges;
  std::vector<int64_t> lone;
};
CardRuns cardRunsOf(const std::vector<int64_t>& cards) {
  constexpr int64_t kNear = 64;
  constexpr size_t kRun = 16, kMaxRanges = 32;
  CardRuns out;
  std::vector<std::pair<size_t, size_t>> runs;  // first, last index
  for (size_t i = 0; i < cards.size();) {
    size_t j = i;
    while (j + 1 < cards.size() && cards[j + 1] - cards[j] <= kNear) ++j;
    if (j - i + 1 >= kRun) runs.push_back({i, j});
    else out.lone.insert(out.lone.end(), cards.begin() + i, cards.begin() + j + 1);
    i = j + 1;
  }
  if (runs.size() > kMaxRanges) {
    // Breaks at the widest gaps between runs; the runs between are merged
    // with the lone ids inside them.
    std::vector<size_t> gaps(runs.size() - 1);
    for (size_t k = 0; k + 1 < runs.size(); ++k) gaps[k] = k;
    std::nth_element(gaps.begin(), gaps.begin() + (kMaxRanges - 1), gaps.end(), [&](size_t a, size_t b) {
      return cards[runs[a + 1].first] - cards[runs[a].second] > cards[runs[b + 1].first] - cards[runs[b].second];
    });
    std::vector<bool> breaks(runs.size(), false);
    for (size_t k = 0; k < kMaxRanges - 1; ++k) breaks[gaps[k]] = true;
    std::vector<std::pair<size_t, size_t>> merged{runs.front()};
    for (size_t k = 1; k < runs.size(); ++k) {
      if (breaks[k - 1]) merged.push_back(runs[k]);
      else merged.back().second = runs[k].second;
    }
    runs = std::move(merged);
    std::erase_if(out.lone, [&](int64_t id) {
      return std::any_of(runs.begin(), runs.end(),
                         [&](const auto& r) { return cards[r.first] <= id && id <= cards[r.second]; });
    });
  }
  for (const auto& [first, last] : runs) out.ranges.push_back({cards[first], cards[last]});
  return out;
}

// The labels of the live cards among sorted ids (select reads the id, the
// code and the text; where narrows it, with its values), by runs of the key.
std::unordered_map<int64_t, AccountCardLabel> cardLabelsOf(const core::Context& ctx, db::Tx& tx,
                                                           const std::vector<int64_t>& cards, const std::string& select,
                                                           const std::string& where,
                                                           const std::vector<db::Value>& whereValues) {
  std::unordered_map<int64_t, AccountCardLabel> labels;
  auto take = [&](db::Rows& rs) {
    while (rs.next()) {
      const int64_t card = rs.get_int64(0);
      if (std::binary_search(cards.begin(), cards.end(), card))
        labels[card] = {rs.opt_string(1).value_or(""), rs.opt_string(2).value_or("")};
    }
  };
  const CardRuns runs = cardRunsOf(cards);
  for (const auto& [low, high] : runs.ranges) {
    std::vector<db::Value> params{low, high};
    params.insert(params.end(), whereValues.begin(), whereValues.end());
    db::Rows rs = tx.query(ctx, select + " AND \"accountCardId\" >= ? AND \"accountCardId\" <= ?" + where, params);
    take(rs);
  }
  if (!runs.lone.empty()) {
    db::Rows rs =
        db::query_id_list(tx, ctx, select + " AND \"accountCardId\" IN ({ids})" + where, runs.lone, {}, whereValues);
    take(rs);
  }
  return labels;
}

constexpr const char* kCardLabels =
    "SELECT \"accountCardId\", {}, {} FROM \"accountCard\" WHERE \"accountCardIsDeleted\" IS DISTINCT FROM TRUE";

// The report orders codes and names lowered as the server lowers them,
// ties by id. An index of a lowered label orders it alike where the label
// is NULL or empty, or has no space at its end (the index drops trailing
// spaces) and no character the engine lowers otherwise than the server: a
// code of printable ASCII without spaces at its ends, a name of ASCII and
// Arabic letters (which have no case). A deleted card, or one of another
// label, is set apart by a value (1) that has an index of its own.
struct LabelWalk {
  const char* column;
  const char* lowered;  // the indexed expression
  const char* apart;
  bool (*plain)(std::string_view);  // the same rule, for the labels walked
};

constexpr const char* kLowerCode = "LOWER(COALESCE(\"accountCardCode\", ''))";
constexpr const char* kCodeApart =
    "IIF(\"accountCardIsDeleted\" IS DISTINCT FROM TRUE AND (\"accountCardCode\" IS NULL OR "
    "CHAR_LENGTH(\"accountCardCode\") = 0 OR \"accountCardCode\" SIMILAR TO '[!-~]([ -~]*[!-~])?'), 0, 1)";
constexpr const char* kLowerTxt = "LOWER(COALESCE(\"accountCardTxt\", ''))";
constexpr const char* kTxtApart =
    "IIF(\"accountCardIsDeleted\" IS DISTINCT FROM TRUE AND (\"accountCardTxt\" IS NULL OR "
    "CHAR_LENGTH(\"accountCardTxt\") = 0 OR (CHAR_LENGTH(TRIM(TRAILING FROM \"accountCardTxt\")) = "
    "CHAR_LENGTH(\"accountCardTxt\") AND \"accountCardTxt\" SIMILAR TO "
    "'[ -~\u0600-\u06FF\u0750-\u077F\u08A0-\u08FF\u200C-\u200F\uFB50-\uFDFF\uFE70-\uFEFC]*')), 0, 1)";

bool plainCode(std::string_view code) {
  if (code.empty()) return true;
  if (code.front() == ' ' || code.back() == ' ') return false;
  return std::all_of(code.begin(), code.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

bool caselessLetter(char32_t cp) {
  return (cp >= 0x0600 && cp <= 0x06FF) || (cp >= 0x0750 && cp <= 0x077F) || (cp >= 0x08A0 && cp <= 0x08FF) ||
         (cp >= 0x200C && cp <= 0x200F) || (cp >= 0xFB50 && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFC);
}

bool plainTxt(std::string_view txt) {
  if (!txt.empty() && txt.back() == ' ') return false;
  for (size_t i = 0; i < txt.size();) {
    const core::text::Rune r = core::text::decode_utf8(txt, i);
    if (!r.valid || (r.cp >= 0x7F && !caselessLetter(r.cp))) return false;
    i += r.len;
  }
  return true;
}

const LabelWalk kCodeWalk{"accountCardCode", kLowerCode, kCodeApart, plainCode};
const LabelWalk kTxtWalk{"accountCardTxt", kLowerTxt, kTxtApart, plainTxt};

// Below so many rows their labels are read whole; a walk reads at most
// this share of the rows (one in so many).
constexpr size_t kWalkFrom = 256, kWalkShare = 4;

// The ids of the rows [first, last) in the order of their labels (desc: the
// other way), of the rowCount cards with figures, walked down
// the index of the lowered label: a page reads the cards up to its last
// row, not the chart. Nothing where that order may not be the report's (a
// row's card set apart, a card without its record, labels out of order or
// not plain) or the walk would read too many cards that show no figures.
using IsRow = std::function<bool(int64_t card)>;
std::optional<std::vector<int64_t>> pageByLabel(const core::Context& ctx, db::Tx& tx, const IsRow& isRow,
                                                size_t rowCount, size_t first, size_t last, bool desc,
                                                const LabelWalk& walk) {
  {
    db::Rows rs = tx.query(ctx, fmt::format("SELECT \"accountCardId\" FROM \"accountCard\" WHERE {} = 1", walk.apart));
    while (rs.next())
      if (isRow(rs.get_int64(0))) return std::nullopt;
  }
  struct Seen {
    std::string key;
    int64_t id;
  };
  const size_t budget = 8 * last + 8192;
  for (size_t n = 2 * last + 64;; n *= 4) {
    db::Rows rs = tx.query(ctx,
                           fmt::format("SELECT \"accountCardId\", \"{}\" FROM \"accountCard\" ORDER BY {}{} ROWS ?",
                                       walk.column, walk.lowered, desc ? " DESC" : ""),
                           {int64_t(n)});
    std::vector<Seen> seen;
    size_t fetched = 0;
    bool past = false;  // a row beyond the last row's label: every row up to it is seen
    while (rs.next()) {
      ++fetched;
      const int64_t id = rs.get_int64(0);
      if (!isRow(id)) continue;
      const std::string label = rs.opt_string(1).value_or("");
      if (!walk.plain(label)) return std::nullopt;
      std::string key = core::text::to_lower(label);
      if (!seen.empty() && (desc ? seen.back().key < key : key < seen.back().key)) return std::nullopt;
      if (seen.size() >= last && key != seen[last - 1].key) {
        past = true;
        break;
      }
      seen.push_back({std::move(key), id});
    }
    const bool whole = !past && fetched < n;
    // Every card walked and a row not met: a card without its record.
    if (whole && seen.size() < rowCount) return std::nullopt;
    if (past || whole) {
      std::sort(seen.begin(), seen.end(), [&](const Seen& a, const Seen& b) {
        if (a.key != b.key) return desc ? b.key < a.key : a.key < b.key;
        return desc ? b.id < a.id : a.id < b.id;
      });
      std::vector<int64_t> ids;
      for (size_t i = first; i < last && i < seen.size(); ++i) ids.push_back(seen[i].id);
      return ids;
    }
    if (n >= budget) return std::nullopt;
  }
}

// pageByLabel from the nearer end of the rows, the other way there. A page
// in the middle is not walked: a card walked down an index costs some
// times one read in the order of the table.
std::optional<std::vector<int64_t>> walkedPage(const core::Context& ctx, db::Tx& tx, const IsRow& isRow, size_t n,
                                               size_t first, size_t last, bool desc, const LabelWalk& walk) {
  const size_t end = std::min(last, n);
  if (n < kWalkFrom) return std::nullopt;
  if (end <= n - first && end <= n / kWalkShare) return pageByLabel(ctx, tx, isRow, n, first, end, desc, walk);
  if (n - first < end && n - first <= n / kWalkShare) {
    auto ids = pageByLabel(ctx, tx, isRow, n, n - end, n - first, !desc, walk);
    if (ids) std::reverse(ids->begin(), ids->end());
    return ids;
  }
  return std::nullopt;
}

// The live cards' labels in the report's orders, kept per handle under
// the count of the label changes that every process's writes move, read in
// the request's snapshot: a snapshot that reads the same count sees the
// same labels. A page in any order of labels then reads no card.
struct CardLabelOrder {
  std::vector<int64_t> ids;              // the live cards, ascending
  std::vector<AccountCardLabel> labels;  // of ids
  const AccountCardLabel* of(int64_t card) const {
    const auto it = std::lower_bound(ids.begin(), ids.end(), card);
    return it != ids.end() && *it == card ? &labels[size_t(it - ids.begin())] : nullptr;
  }
  // Per label (0 code, 1 name): the cards whose label is not empty in the
  // report's order (lowered, then id), and the same cards ascending; made
  // when first wanted.
  struct Order {
    std::vector<int64_t> ordered, labelled;
  };
  const Order& order(size_t which) const {
    {
      std::lock_guard lk(mu);
      if (orders[which]) return *orders[which];
    }
    // Made outside the lock, so that the orders of codes and names are made
    // at once (the first made is kept).
    auto o = std::make_unique<Order>();
    std::vector<std::pair<std::string, int64_t>> keys;
    for (size_t i = 0; i < ids.size(); ++i) {
      const std::string& label = which == 0 ? labels[i].Code : labels[i].Txt;
      if (label.empty()) continue;
      keys.emplace_back(core::text::to_lower(label), ids[i]);
      o->labelled.push_back(ids[i]);
    }
    std::sort(keys.begin(), keys.end());
    o->ordered.reserve(keys.size());
    for (const auto& k : keys) o->ordered.push_back(k.second);
    std::lock_guard lk(mu);
    if (!orders[which]) orders[which] = std::move(o);
    return *orders[which];
  }
  // The live cards whose code or name contains search (printable ASCII),
  // ascending, as CONTAINING finds them: ASCII folds alike here, and a
  // label with another character that has a case is asked of the database
  // in tx (which reads the labels of this order). Kept per search with the
  // order; nullptr where too many labels would be asked.
  std::shared_ptr<const std::vector<int64_t>> matching(const core::Context& ctx, db::Tx& tx,
                                                       std::string_view search) const;
  // Every card's code and name, ASCII upper-cased, each closed by a NUL
  // (no search holds one), from starts[i]; the cards whose labels hold a
  // character that may fold otherwise. Made when first wanted.
  struct Haystack {
    std::string text;
    std::vector<size_t> starts;
    std::vector<int64_t> unsure;  // ascending
  };
  const Haystack& haystack() const;
  // The log of label writes this order answers for (its epoch and rows, id
  // then card, ascending by id); epoch 0: kept under the count instead.
  int64_t epoch = 0;
  std::vector<std::pair<int64_t, int64_t>> logged;
  // A copy with the labels of the changed cards (ascending) as now holds
  // them (a card not in now is gone), its orders moved where made.
  std::shared_ptr<CardLabelOrder> patched(const std::vector<int64_t>& changed,
                                          const std::unordered_map<int64_t, AccountCardLabel>& now) const;
  // Both orders as given (the cards of each label in the report's order).
  void setOrders(std::array<std::vector<int64_t>, 2> ordered) {
    std::lock_guard lk(mu);
    for (size_t which = 0; which < orders.size(); ++which) {
      auto o = std::make_unique<Order>();
      o->ordered = std::move(ordered[which]);
      o->labelled.reserve(o->ordered.size());
      for (size_t i = 0; i < ids.size(); ++i)
        if (!(which == 0 ? labels[i].Code : labels[i].Txt).empty()) o->labelled.push_back(ids[i]);
      orders[which] = std::move(o);
    }
  }

 private:
  mutable std::mutex mu;
  mutable std::array<std::unique_ptr<const Order>, 2> orders;
  mutable std::unique_ptr<const Haystack> hay;
  mutable std::map<std::string, std::shared_ptr<const std::vector<int64_t>>, std::less<>> matches;
};

// Every character of label folds as ASCII does, or has no case.
bool foldsAsAscii(std::string_view label) {
  if (std::all_of(label.begin(), label.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return true;
  for (size_t i = 0; i < label.size();) {
    const core::text::Rune r = core::text::decode_utf8(label, i);
    if (!r.valid || (r.cp >= 0x80 && !caselessLetter(r.cp))) return false;
    i += r.len;
  }
  return true;
}

// A letter beyond ASCII whose both cases are single letters beyond ASCII
// and the caseless ones (Latin-1, Greek, Cyrillic): no label of ASCII and
// caseless letters holds it in either case, so CONTAINING finds it in the
// other labels alone.
bool casedApart(char32_t cp) {
  return (cp >= 0xC0 && cp <= 0xFE && cp != 0xD7 && cp != 0xDF && cp != 0xF7) ||
         (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2) || (cp >= 0x3B1 && cp <= 0x3C9) || (cp >= 0x410 && cp <= 0x44F);
}

// How the kept labels answer a search as CONTAINING does, trimmed as the
// list's query trims it: apart (they do not: the cards are read), in the
// labels (printable ASCII and caseless letters, which fold as ASCII does
// alone; the labels with other letters are asked), or in the labels with
// other letters only (a search with a letter casedApart).
enum class LabelSearch { Apart, InLabels, InUnsureOnly };
LabelSearch labelSearchOf(std::string_view search) {
  if (search.empty() || search.front() == ' ' || search.back() == ' ') return LabelSearch::Apart;
  bool cased = false;
  for (size_t i = 0; i < search.size();) {
    const core::text::Rune r = core::text::decode_utf8(search, i);
    if (!r.valid || r.cp < 0x20 || r.cp == 0x7F) return LabelSearch::Apart;
    if (r.cp >= 0x80 && !caselessLetter(r.cp)) {
      if (!casedApart(r.cp)) return LabelSearch::Apart;
      cased = true;
    }
    i += r.len;
  }
  return cased ? LabelSearch::InUnsureOnly : LabelSearch::InLabels;
}
bool foundInLabels(std::string_view search) { return labelSearchOf(search) != LabelSearch::Apart; }

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

const CardLabelOrder::Haystack& CardLabelOrder::haystack() const {
  std::lock_guard lk(mu);
  if (!hay) {
    auto h = std::make_unique<Haystack>();
    size_t size = 0;
    for (const AccountCardLabel& l : labels) size += l.Code.size() + l.Txt.size() + 2;
    h->text.reserve(size);
    h->starts.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      h->starts.push_back(h->text.size());
      for (const std::string* label : {&labels[i].Code, &labels[i].Txt}) {
        const size_t at = h->text.size();
        h->text.append(*label);
        std::transform(h->text.begin() + std::ptrdiff_t(at), h->text.end(), h->text.begin() + std::ptrdiff_t(at),
                       asciiUpper);
        h->text.push_back('\0');
      }
      if (!foldsAsAscii(labels[i].Code) || !foldsAsAscii(labels[i].Txt)) h->unsure.push_back(ids[i]);
    }
    hay = std::move(h);
  }
  return *hay;
}

std::shared_ptr<CardLabelOrder> CardLabelOrder::patched(const std::vector<int64_t>& changed,
                                                        const std::unordered_map<int64_t, AccountCardLabel>& now) const {
  auto p = std::make_shared<CardLabelOrder>();
  const auto isChanged = [&](int64_t card) { return std::binary_search(changed.begin(), changed.end(), card); };
  p->ids.reserve(ids.size() + changed.size());
  p->labels.reserve(ids.size() + changed.size());
  size_t c = 0;
  const auto addNew = [&](int64_t upTo) {
    for (; c < changed.size() && changed[c] < upTo; ++c)
      if (const auto it = now.find(changed[c]); it != now.end()) {
        p->ids.push_back(changed[c]);
        p->labels.push_back(it->second);
      }
  };
  for (size_t i = 0; i < ids.size(); ++i) {
    addNew(ids[i]);
    if (isChanged(ids[i])) continue;
    p->ids.push_back(ids[i]);
    p->labels.push_back(labels[i]);
  }
  addNew(std::numeric_limits<int64_t>::max());
  std::lock_guard lk(mu);
  for (size_t which = 0; which < orders.size(); ++which) {
    if (!orders[which]) continue;
    const auto labelOf = [&](int64_t card) -> const std::string& {
      const AccountCardLabel& l = *p->of(card);
      return which == 0 ? l.Code : l.Txt;
    };
    auto o = std::make_unique<Order>();
    std::vector<int64_t> kept;
    kept.reserve(orders[which]->ordered.size());
    for (const int64_t card : orders[which]->ordered)
      if (!isChanged(card)) kept.push_back(card);
    // The changed cards that have the label, each at its place among the
    // others, in the report's order.
    std::vector<std::pair<std::string, int64_t>> added;
    for (const int64_t card : changed)
      if (p->of(card) && !labelOf(card).empty()) added.emplace_back(core::text::to_lower(labelOf(card)), card);
    std::sort(added.begin(), added.end());
    o->ordered.reserve(kept.size() + added.size());
    auto from = kept.begin();
    for (const auto& [key, card] : added) {
      const auto at = std::lower_bound(from, kept.end(), std::pair<const std::string&, int64_t>(key, card),
                                       [&](int64_t k, const auto& a) {
                                         const std::string lowered = core::text::to_lower(labelOf(k));
                                         return lowered != a.first ? lowered < a.first : k < a.second;
                                       });
      o->ordered.insert(o->ordered.end(), from, at);
      o->ordered.push_back(card);
      from = at;
    }
    o->ordered.insert(o->ordered.end(), from, kept.end());
    for (const int64_t card : orders[which]->labelled)
      if (!isChanged(card)) o->labelled.push_back(card);
    for (const auto& [key, card] : added) o->labelled.push_back(card);
    std::sort(o->labelled.begin(), o->labelled.end());
    p->orders[which] = std::move(o);
  }
  return p;
}

std::shared_ptr<const std::vector<int64_t>> CardLabelOrder::matching(const core::Context& ctx, db::Tx& tx,
                                                                     std::string_view search) const {
  // Beyond so many labels asked, the report reads the matches itself.
  constexpr size_t kMaxUnsure = 1000, kKeptSearches = 32;
  {
    std::lock_guard lk(mu);
    if (const auto it = matches.find(search); it != matches.end()) return it->second;
  }
  const LabelSearch how = labelSearchOf(search);
  if (how == LabelSearch::Apart) return nullptr;
  const Haystack& h = haystack();
  if (h.unsure.size() > kMaxUnsure) return nullptr;
  // UTF-8 bytes beyond ASCII stay as they are; a whole character matched
  // starts and ends on characters of the label.
  std::string key(search);
  for (char& c : key) c = asciiUpper(c);
  auto found = std::make_shared<std::vector<int64_t>>();
  const std::string_view text(h.text);
  for (size_t at = how == LabelSearch::InLabels ? text.find(key) : std::string_view::npos;
       at != std::string_view::npos;) {
    const size_t i = size_t(std::upper_bound(h.starts.begin(), h.starts.end(), at) - h.starts.begin()) - 1;
    if (!std::binary_search(h.unsure.begin(), h.unsure.end(), ids[i])) found->push_back(ids[i]);
    if (i + 1 == ids.size()) break;
    at = text.find(key, h.starts[i + 1]);
  }
  if (!h.unsure.empty()) {
    db::Rows rs = db::query_id_list(tx, ctx,
                                    "SELECT \"accountCardId\" FROM \"accountCard\" WHERE \"accountCardId\" IN ({ids}) "
                                    "AND (\"accountCardCode\" CONTAINING ? OR \"accountCardTxt\" CONTAINING ?)",
                                    h.unsure, {}, {std::string(search), std::string(search)});
    while (rs.next()) found->push_back(rs.get_int64(0));
    std::sort(found->begin(), found->end());
  }
  std::lock_guard lk(mu);
  if (matches.size() >= kKeptSearches) matches.clear();
  matches.emplace(std::string(search), found);
  return found;
}

struct CardLabelOrders {
  std::mutex mu;
  std::map<std::weak_ptr<const void>, std::pair<int64_t, std::shared_ptr<const CardLabelOrder>>, std::owner_less<>>
      byHandle;
  // The reads of an order running per handle, and their ends told.
  std::map<std::weak_ptr<const void>, int, std::owner_less<>> reading;
  std::condition_variable readEnded;
  // The orders kept under the log of label writes, per handle.
  std::map<std::weak_ptr<const void>, std::shared_ptr<const CardLabelOrder>, std::owner_less<>> logged;
  // The cards searches found, per handle and search, under the log.
  std::map<std::weak_ptr<const void>, std::map<std::string, std::shared_ptr<const CardLabelOrder>, std::less<>>,
           std::owner_less<>>
      searched;
};
CardLabelOrders& cardLabelOrders() {
  static CardLabelOrders* c = new CardLabelOrders();
  return *c;
}

using CardLabels = std::vector<std::pair<int64_t, AccountCardLabel>>;

// The cards rs reads (id, code, name) added to read.
void addCardLabels(db::Rows& rs, CardLabels& read) {
  while (rs.next()) read.push_back({rs.get_int64(0), {rs.opt_string(1).value_or(""), rs.opt_string(2).value_or("")}});
}

// The order of the cards read, in any order.
std::shared_ptr<CardLabelOrder> cardLabelOrderOfLabels(CardLabels read) {
  auto o = std::make_shared<CardLabelOrder>();
  std::sort(read.begin(), read.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  o->ids.reserve(read.size());
  o->labels.reserve(read.size());
  for (auto& [id, label] : read) {
    o->ids.push_back(id);
    o->labels.push_back(std::move(label));
  }
  return o;
}

// The order of the cards rs reads (id, code, name), in any order.
std::shared_ptr<CardLabelOrder> cardLabelOrderOfRows(db::Rows& rs) {
  CardLabels read;
  addCardLabels(rs, read);
  return cardLabelOrderOfLabels(std::move(read));
}

std::shared_ptr<CardLabelOrder> readCardLabelOrder(const core::Context& ctx, db::Tx& tx) {
  db::Rows rs = tx.query(ctx, fmt::format(kCardLabels, "\"accountCardCode\"", "\"accountCardTxt\""));
  return cardLabelOrderOfRows(rs);
}

// readCardLabelOrder, counted as a read running on the handle meanwhile.
// read (where given) reads it instead.
std::shared_ptr<CardLabelOrder> readCardLabelOrderOn(const core::Context& ctx, db::Tx& tx,
                                                     const std::weak_ptr<const void>& handle,
                                                     const std::function<std::shared_ptr<CardLabelOrder>()>& read = {}) {
  CardLabelOrders& c = cardLabelOrders();
  {
    std::lock_guard lk(c.mu);
    ++c.reading[handle];
  }
  struct Done {
    CardLabelOrders& c;
    const std::weak_ptr<const void>& handle;
    ~Done() {
      {
        std::lock_guard lk(c.mu);
        if (const auto it = c.reading.find(handle); it != c.reading.end() && --it->second == 0) c.reading.erase(it);
      }
      c.readEnded.notify_all();
    }
  } done{c, handle};
  return read ? read() : readCardLabelOrder(ctx, tx);
}

// How long a reader that would read an order waits for one being read on
// its handle (a start's read ahead) before it reads its own.
constexpr auto kLabelOrderWait = std::chrono::seconds(5);

// Waits while an order is being read on the handle, so that the reader
// takes that one where its snapshot sees the same labels, rather than
// reading the chart a second time beside it.
void awaitCardLabelOrderRead(const core::Context& ctx, const std::weak_ptr<const void>& handle) {
  CardLabelOrders& c = cardLabelOrders();
  const auto until = std::chrono::steady_clock::now() + kLabelOrderWait;
  std::unique_lock lk(c.mu);
  while (c.reading.contains(handle) && std::chrono::steady_clock::now() < until) {
    c.readEnded.wait_for(lk, std::chrono::milliseconds(20));
    lk.unlock();
    ctx.check();
    lk.lock();
  }
}

// The label order kept under the count of changes the transaction reads
// (none before the count has its base); with read, read now where none is
// kept under it.
std::shared_ptr<const CardLabelOrder> cardLabelOrderOf(const core::Context& ctx, db::Tx& tx,
                                                       std::optional<int64_t> changes, bool read) {
  if (!changes) return nullptr;
  const std::weak_ptr<const void> handle = tx.handle_token();
  CardLabelOrders& c = cardLabelOrders();
  {
    std::lock_guard lk(c.mu);
    const auto it = c.byHandle.find(handle);
    if (it != c.byHandle.end() && it->second.first == *changes) return it->second.second;
  }
  if (!read) return nullptr;
  awaitCardLabelOrderRead(ctx, handle);
  if (auto o = cardLabelOrderOf(ctx, tx, changes, false)) return o;
  auto o = readCardLabelOrderOn(ctx, tx, handle);
  if (handle.expired()) return o;
  std::lock_guard lk(c.mu);
  std::erase_if(c.byHandle, [](const auto& kv) { return kv.first.expired(); });
  auto& kept = c.byHandle[handle];
  // The count never falls: a greater one is the later state.
  if (!kept.second || kept.first < *changes) kept = {*changes, o};
  return o;
}

// Every write of a card's code, name or deletion (and each card made or
// removed) logs the card in the writer's own transaction, so a snapshot
// reads which cards changed from those its kept labels saw: it reads the
// labels of those cards alone. The row of id 0 holds the log's epoch
// (negated): it stands once no writer older than the trigger runs, and a
// prune moves it in the transaction that deletes the rows, so a snapshot
// reads the rows of one epoch whole.
constexpr const char* kLabelLog = "trialCardLabelLog";
constexpr const char* kLabelLogDDL =
    "CREATE TABLE \"trialCardLabelLog\" (\"trialCardLabelLogId\" BIGINT GENERATED BY DEFAULT AS IDENTITY "
    "PRIMARY KEY, \"trialCardLabelLogCardId\" BIGINT)";
constexpr const char* kLabelLogTrigger = "trialCardLabelLog_write";
constexpr const char* kLabelLogTriggerDDL =
    "CREATE OR ALTER TRIGGER \"trialCardLabelLog_write\" FOR \"accountCard\" ACTIVE AFTER INSERT OR UPDATE OR "
    "DELETE POSITION 31 AS BEGIN "
    "IF (UPDATING AND NEW.\"accountCardId\" = OLD.\"accountCardId\" AND "
    "NEW.\"accountCardCode\" IS NOT DISTINCT FROM OLD.\"accountCardCode\" AND "
    "OCTET_LENGTH(NEW.\"accountCardCode\") IS NOT DISTINCT FROM OCTET_LENGTH(OLD.\"accountCardCode\") AND "
    "NEW.\"accountCardTxt\" IS NOT DISTINCT FROM OLD.\"accountCardTxt\" AND "
    "OCTET_LENGTH(NEW.\"accountCardTxt\") IS NOT DISTINCT FROM OCTET_LENGTH(OLD.\"accountCardTxt\") AND "
    "NEW.\"accountCardIsDeleted\" IS NOT DISTINCT FROM OLD.\"accountCardIsDeleted\") THEN EXIT; "
    "IF (NOT INSERTING) THEN INSERT INTO \"trialCardLabelLog\" (\"trialCardLabelLogCardId\") "
    "VALUES (OLD.\"accountCardId\"); "
    "IF (INSERTING OR (UPDATING AND NEW.\"accountCardId\" <> OLD.\"accountCardId\")) THEN "
    "INSERT INTO \"trialCardLabelLog\" (\"trialCardLabelLogCardId\") VALUES (NEW.\"accountCardId\"); END";
// The log rows a request reads at most, the changed cards it reads the
// labels of at most, and the rows past which the log is pruned.
constexpr size_t kLabelLogRows = 4096, kPatchedCards = 1000, kLabelLogPruneAbove = 256;
// The snapshots a whole read of the labels for a start is made on at once.
constexpr int kLabelReaders = 3;

// The epoch row, once the writers older than the trigger have ended
// (waiting up to wait).
void writeLabelLogEpoch(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                        std::chrono::milliseconds wait) {
  if (!db::tableExists(ctx, db, kLabelLog)) return;
  {
    auto tx = db->begin(ctx, db::TxOptions::fresh_read_only());
    const bool stands =
        tx.query_row(ctx, "SELECT 1 FROM \"trialCardLabelLog\" WHERE \"trialCardLabelLogId\" = 0").has_value();
    tx.commit();
    if (stands) return;
  }
  if (!db::waitForOlderTransactions(ctx, db, wait)) return;
  try {
    db->exec(ctx,
             "INSERT INTO \"trialCardLabelLog\" (\"trialCardLabelLogId\", \"trialCardLabelLogCardId\") "
             "VALUES (0, -1)");
  } catch (const core::Error& e) {
    // Another process wrote it first.
    if (!ctx.err().empty() || !db::is_unique_violation(e)) throw;
  }
}

void ensureTrialCardLabelLog(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  if (!db::tableExists(ctx, db, "accountCard")) return;
  QORVAN_ENSURE_ONCE(ctx, db);
  // A log not made leaves the labels kept under the count of changes.
  try {
    handler::createCountTable(ctx, db, kLabelLog, kLabelLogDDL);
    ensureTrialLabelCopyTable(ctx, db);
    if (!db->query_row(ctx, "SELECT 1 FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = ?", {db::shortName(kLabelLogTrigger)}))
      db->exec_ddl(ctx, kLabelLogTriggerDDL);
    // A request waits for no writer: a start's read ahead, or a later read
    // of the labels, writes the epoch where one is open.
    writeLabelLogEpoch(ctx, db, std::chrono::seconds(0));
  } catch (const core::Error& e) {
    if (!ctx.err().empty()) throw;
    core::log_warn("trial balance label log: not made yet: {}", e.what());
  }
}

// The log as tx sees it: its epoch and rows (id, card); nullopt before the
// epoch stands or past kLabelLogRows rows (long: a prune is due).
struct LabelLogRead {
  int64_t epoch = 0;
  std::vector<std::pair<int64_t, int64_t>> rows;
};
std::optional<LabelLogRead> labelLogOf(const core::Context& ctx, db::Tx& tx, bool& longLog) {
  LabelLogRead log;
  try {
    db::Rows rs = tx.query(ctx,
                           "SELECT \"trialCardLabelLogId\", \"trialCardLabelLogCardId\" FROM \"trialCardLabelLog\" "
                           "ORDER BY \"trialCardLabelLogId\" ROWS ?",
                           {int64_t(kLabelLogRows + 2)});
    while (rs.next()) {
      const int64_t id = rs.get_int64(0), card = rs.opt_int64(1).value_or(0);
      if (id == 0) log.epoch = -card;
      else log.rows.emplace_back(id, card);
    }
  } catch (const core::Error& e) {
    if (!ctx.err().empty() || !db::is_table_unknown(e)) throw;
    return std::nullopt;
  }
  if (log.epoch <= 0) return std::nullopt;
  longLog = log.rows.size() > kLabelLogPruneAbove;
  if (log.rows.size() > kLabelLogRows) return std::nullopt;
  return log;
}

// The cards of the rows one log holds and the other not (both ascending by
// id), ascending, each once.
std::vector<int64_t> cardsLoggedApart(const std::vector<std::pair<int64_t, int64_t>>& a,
                                      const std::vector<std::pair<int64_t, int64_t>>& b) {
  std::vector<std::pair<int64_t, int64_t>> apart;
  std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(apart));
  std::vector<int64_t> cards;
  for (const auto& [id, card] : apart) cards.push_back(card);
  std::sort(cards.begin(), cards.end());
  cards.erase(std::unique(cards.begin(), cards.end()), cards.end());
  return cards;
}

// The first element of [from, end) not less than card, where every element
// before from is: cards sought in ascending order read near the last one
// found, not across the whole range.
template <class It, class Less>
It seekForward(It from, It end, int64_t card, Less less) {
  std::ptrdiff_t step = 1;
  while (step < end - from && less(from[step - 1], card)) {
    from += step;
    step *= 2;
  }
  return std::lower_bound(from, from + std::min(step, end - from), card, less);
}
constexpr auto kIdLess = [](int64_t a, int64_t card) { return a < card; };
constexpr auto kKeyLess = [](const auto& kv, int64_t card) { return kv.first < card; };

// Whether a label order is being read on the transaction's handle (a
// start's read ahead): nobody need ask for another meanwhile.
bool cardLabelOrderBeingReadOn(db::Tx& tx) {
  const std::weak_ptr<const void> handle = tx.handle_token();
  CardLabelOrders& c = cardLabelOrders();
  std::lock_guard lk(c.mu);
  return c.reading.contains(handle);
}

// readCardLabelOrder on a few snapshots at once, each a slice of the card
// ids: tx reads the first, and each other one that reads the same rows of
// the log as tx (so the same labels: every label write logs its card in its
// own transaction) its own; tx reads those that do not.
std::shared_ptr<CardLabelOrder> readCardLabelOrderSliced(const core::Context& ctx, db::Tx& tx,
                                                         const std::shared_ptr<db::Database>& db,
                                                         const LabelLogRead& log, int readers) {
  const std::string select = fmt::format(kCardLabels, "\"accountCardCode\"", "\"accountCardTxt\"") +
                             " AND \"accountCardId\" >= ? AND \"accountCardId\" <= ?";
  const std::vector<std::pair<int64_t, int64_t>> slices =
      cardIdSlices(db::issuedIdUpTo(ctx, tx, "accountCard", "accountCardId"), readers);
  std::vector<std::future<std::optional<CardLabels>>> others;
  for (size_t k = 1; k < slices.size(); ++k)
    others.push_back(std::async(std::launch::async, [&, k]() -> std::optional<CardLabels> {
      try {
        auto own = db->begin(ctx, db::TxOptions::snapshot_read_only());
        bool longLog = false;
        const std::optional<LabelLogRead> seen = labelLogOf(ctx, own, longLog);
        if (!seen || seen->epoch != log.epoch || seen->rows != log.rows) return std::nullopt;
        CardLabels read;
        db::Rows rs = own.query(ctx, select, {slices[k].first, slices[k].second});
        addCardLabels(rs, read);
        own.commit();
        return read;
      } catch (const std::exception& e) {
        core::log_warn("trial balance labels: a slice not read apart, read with the others: {}", e.what());
        return std::nullopt;
      }
    }));
  CardLabels read;
  const auto readHere = [&](const std::pair<int64_t, int64_t>& slice) {
    db::Rows rs = tx.query(ctx, select, {slice.first, slice.second});
    addCardLabels(rs, read);
  };
  readHere(slices.front());
  for (size_t k = 1; k < slices.size(); ++k) {
    std::optional<CardLabels> got = others[k - 1].get();
    if (!got) readHere(slices[k]);
    else read.insert(read.end(), std::make_move_iterator(got->begin()), std::make_move_iterator(got->end()));
  }
  std::shared_ptr<CardLabelOrder> o = cardLabelOrderOfLabels(std::move(read));
  // Both orders made beside each other before the readers waiting take it.
  auto names = std::async(std::launch::async, [&] { o->order(1); });
  o->order(0);
  names.get();
  return o;
}

// The label order of the copy stored under the log's epoch, brought up to
// tx's snapshot by the labels of the cards logged apart read now; nothing
// where none serves (none stored, or too many cards logged apart).
std::shared_ptr<CardLabelOrder> copiedCardLabelOrderOf(const core::Context& ctx, db::Tx& tx, const LabelLogRead& log) {
  std::optional<TrialLabelCopy> copy = readTrialLabelCopy(ctx, tx, log.epoch);
  if (!copy) return nullptr;
  const std::vector<int64_t> cards = cardsLoggedApart(copy->logged, log.rows);
  if (cards.size() > kPatchedCards) return nullptr;
  auto o = std::make_shared<CardLabelOrder>();
  o->ids = std::move(copy->ids);
  o->labels.reserve(copy->labels.size());
  for (auto& [code, txt] : copy->labels) o->labels.push_back({std::move(code), std::move(txt)});
  o->setOrders(std::move(copy->ordered));
  if (cards.empty()) return o;
  return o->patched(cards, cardLabelsOf(ctx, tx, cards,
                                        fmt::format(kCardLabels, "\"accountCardCode\"", "\"accountCardTxt\""), "", {}));
}

// The copy of an order kept under the log, for the stores.
TrialLabelCopy copyOfCardLabelOrder(const CardLabelOrder& o) {
  TrialLabelCopy c;
  c.ids = o.ids;
  c.labels.reserve(o.labels.size());
  for (const AccountCardLabel& l : o.labels) c.labels.emplace_back(l.Code, l.Txt);
  for (size_t which = 0; which < c.ordered.size(); ++which) c.ordered[which] = o.order(which).ordered;
  c.epoch = o.epoch;
  c.logged = o.logged;
  return c;
}

// The label order of tx's snapshot from the one kept under the log: the
// same where it saw the same rows of the log, else a copy with the labels
// of the cards logged apart read now (kept when it saw more rows); with
// read, read whole where none of the epoch is kept or too many cards were
// logged apart. patched tells that a copy or a whole read was made.
// A whole read takes the stored copy where it serves (copyOnly: nothing
// else). sliceOn (where given): a whole read is made on a few snapshots of
// it at once (readCardLabelOrderSliced; a start's, not a request's).
std::shared_ptr<const CardLabelOrder> loggedCardLabelOrderOf(const core::Context& ctx, db::Tx& tx,
                                                             const LabelLogRead& log, bool read, bool& patched,
                                                             const std::shared_ptr<db::Database>* sliceOn = nullptr,
                                                             bool copyOnly = false) {
  const std::weak_ptr<const void> handle = tx.handle_token();
  CardLabelOrders& c = cardLabelOrders();
  std::shared_ptr<const CardLabelOrder> kept;
  {
    std::lock_guard lk(c.mu);
    if (const auto it = c.logged.find(handle); it != c.logged.end()) kept = it->second;
  }
  const auto keep = [&](const std::shared_ptr<const CardLabelOrder>& o) {
    if (handle.expired()) return;
    std::lock_guard lk(c.mu);
    std::erase_if(c.logged, [](const auto& kv) { return kv.first.expired(); });
    auto& k = c.logged[handle];
    // A later epoch, or more rows of the same, is the later state.
    if (!k || k->epoch < o->epoch || (k->epoch == o->epoch && k->logged.size() < o->logged.size())) k = o;
  };
  if (kept && kept->epoch == log.epoch) {
    if (kept->logged == log.rows) return kept;
    const std::vector<int64_t> cards = cardsLoggedApart(kept->logged, log.rows);
    if (cards.size() <= kPatchedCards) {
      auto p = kept->patched(cards, cardLabelsOf(ctx, tx, cards,
                                                 fmt::format(kCardLabels, "\"accountCardCode\"", "\"accountCardTxt\""),
                                                 "", {}));
      p->epoch = log.epoch;
      p->logged = log.rows;
      patched = true;
      keep(p);
      return p;
    }
  }
  if (!read) return nullptr;
  awaitCardLabelOrderRead(ctx, handle);
  if (auto o = loggedCardLabelOrderOf(ctx, tx, log, false, patched)) return o;
  // The stored copy where it serves, else (unless copyOnly) every card read.
  auto o = readCardLabelOrderOn(ctx, tx, handle, [&]() -> std::shared_ptr<CardLabelOrder> {
    if (auto copied = copiedCardLabelOrderOf(ctx, tx, log)) return copied;
    if (copyOnly) return nullptr;
    return sliceOn ? readCardLabelOrderSliced(ctx, tx, *sliceOn, log, kLabelReaders) : readCardLabelOrder(ctx, tx);
  });
  if (!o) return nullptr;
  o->epoch = log.epoch;
  o->logged = log.rows;
  patched = true;
  keep(o);
  return o;
}

// The most texts of the chart's index a search whose key is not exact may
// name for the cards to be read through it: one most cards hold reads
// sooner down the cards.
constexpr int64_t kIndexedCardTextsLimit = 20000;

// The live cards whose code or name holds search, read through the chart's
// index (the cards it names alone, not every card's label), with the label
// columns given: nothing where the index does not serve (not asked for, or
// a key most cards hold).
std::optional<db::Rows> cardsSearchedByIndex(const core::Context& ctx, db::Tx& tx, std::string_view search,
                                             bool byIndex, const char* code, const char* txt) {
  const bool exactKey = db::textSearchKeyIsExact(search);
  if (!byIndex ||
      (!exactKey && (!db::textSearchNarrows(search) ||
                     !db::textSearchNamesFewer(ctx, tx, accountCardSearchIndex(), search, kIndexedCardTextsLimit))))
    return std::nullopt;
  // Exactly the cards the index names, where the key is exact.
  std::vector<db::Value> params{db::textSearchKey(search)};
  if (!exactKey) params.insert(params.end(), {std::string(search), std::string(search)});
  return tx.query(
      ctx,
      fmt::format("SELECT a.\"accountCardId\", {}, {}{} WHERE a.\"accountCardIsDeleted\" IS DISTINCT FROM TRUE{}", code,
                  txt, db::textSearchFrom(accountCardSearchIndex(), "accountCard", "a", "accountCardId"),
                  exactKey ? "" : " AND (a.\"accountCardCode\" CONTAINING ? OR a.\"accountCardTxt\" CONTAINING ?)"),
      params);
}

// The most searches kept per handle.
constexpr size_t kKeptCardSearches = 32;

// The live cards whose code or name contains search, with their labels, as
// the database finds them in tx's snapshot (read where none is kept for the
// log tx sees, else kept): while no label order is kept (a fresh process),
// a search asked again, for another page or sort, reads no card. A snapshot
// that reads the same rows of the log sees the same labels.
std::shared_ptr<const CardLabelOrder> loggedCardSearchOf(const core::Context& ctx, db::Tx& tx, const LabelLogRead& log,
                                                         std::string_view search, bool byIndex) {
  const std::weak_ptr<const void> handle = tx.handle_token();
  CardLabelOrders& c = cardLabelOrders();
  {
    std::lock_guard lk(c.mu);
    if (const auto h = c.searched.find(handle); h != c.searched.end())
      if (const auto it = h->second.find(search);
          it != h->second.end() && it->second->epoch == log.epoch && it->second->logged == log.rows)
        return it->second;
  }
  std::optional<db::Rows> rs =
      cardsSearchedByIndex(ctx, tx, search, byIndex, "a.\"accountCardCode\"", "a.\"accountCardTxt\"");
  if (!rs)
    rs = tx.query(ctx,
                  fmt::format(kCardLabels, "\"accountCardCode\"", "\"accountCardTxt\"") +
                      " AND (\"accountCardCode\" CONTAINING ? OR \"accountCardTxt\" CONTAINING ?)",
                  {std::string(search), std::string(search)});
  const std::shared_ptr<CardLabelOrder> o = cardLabelOrderOfRows(*rs);
  o->epoch = log.epoch;
  o->logged = log.rows;
  if (handle.expired()) return o;
  std::lock_guard lk(c.mu);
  std::erase_if(c.searched, [](const auto& kv) { return kv.first.expired(); });
  auto& kept = c.searched[handle];
  // Those of another state of the log serve no snapshot that reads this one.
  std::erase_if(kept, [&](const auto& kv) { return kv.second->epoch != o->epoch || kv.second->logged != o->logged; });
  if (kept.size() >= kKeptCardSearches) kept.clear();
  kept[std::string(search)] = o;
  return o;
}

// The ids of the rows [first, last) of rowIds (ascending) in the order of a
// label (0 code, 1 name; desc the other way), as the report sorts them: the
// rows without the label (an empty one, or no live card) first by id, then
// the others by the kept order, walked from its nearer end.
std::vector<int64_t> pageByLabelOrder(const CardLabelOrder& o, size_t which, const std::vector<int64_t>& rowIds,
                                      size_t first, size_t last, bool desc) {
  const std::vector<int64_t>& ordered = o.order(which).ordered;
  const std::vector<int64_t>& labelled = o.order(which).labelled;
  std::vector<int64_t> bare;
  auto at = labelled.begin();
  for (const int64_t card : rowIds) {
    at = seekForward(at, labelled.end(), card, kIdLess);
    if (at == labelled.end() || *at != card) bare.push_back(card);
  }
  const size_t named = rowIds.size() - bare.size();
  // Whether a card is a row: walked for every card of the order before the
  // page, so a bitmap of the rows' ids where they lie close together (ids
  // are handed out in order), else a search.
  std::vector<bool> rowBits;
  const int64_t low = rowIds.empty() ? 0 : rowIds.front();
  if (!rowIds.empty() && uint64_t(rowIds.back() - low) < 8 * uint64_t(rowIds.size())) {
    rowBits.assign(size_t(rowIds.back() - low) + 1, false);
    for (const int64_t card : rowIds) rowBits[size_t(card - low)] = true;
  }
  const auto isRow = [&](int64_t card) {
    if (rowBits.empty()) return std::binary_search(rowIds.begin(), rowIds.end(), card);
    return card >= low && uint64_t(card - low) < rowBits.size() && rowBits[size_t(card - low)];
  };
  // The named rows [a, b) in ascending order, ascending.
  const auto namedRows = [&](size_t a, size_t b) {
    std::vector<int64_t> out;
    if (a >= b) return out;
    if (a <= named - b) {
      size_t at = 0;
      for (auto it = ordered.begin(); it != ordered.end() && at < b; ++it)
        if (isRow(*it) && at++ >= a) out.push_back(*it);
    } else {
      size_t at = named;  // one past the position of the next row met
      for (auto it = ordered.rbegin(); it != ordered.rend() && at > a; ++it)
        if (isRow(*it) && at-- <= b) out.push_back(*it);
      std::reverse(out.begin(), out.end());
    }
    return out;
  };
  std::vector<int64_t> page;
  const size_t n = rowIds.size(), end = std::min(last, n);
  if (!desc) {
    for (size_t i = first; i < std::min(end, bare.size()); ++i) page.push_back(bare[i]);
    if (end > bare.size()) {
      const auto rest = namedRows(std::max(first, bare.size()) - bare.size(), end - bare.size());
      page.insert(page.end(), rest.begin(), rest.end());
    }
  } else {
    // Position i from the end is position n - 1 - i ascending.
    if (first < named) {
      const auto rest = namedRows(named - std::min(end, named), named - first);
      page.insert(page.end(), rest.rbegin(), rest.rend());
    }
    for (size_t i = std::max(first, named); i < end; ++i) page.push_back(bare[bare.size() - 1 - (i - named)]);
  }
  return page;
}

// A row's figures from its card's sums up to the end and within the range;
// false where all of them are zero.
using Figures = std::array<Decimal, 6>;
bool figuresOf(const CardSums& upTo, const CardSums& within, Figures& f) {
  const auto [openingDebit, openingCredit] = splitSignedBalance(upTo.net() - within.net());
  const auto [closingDebit, closingCredit] = splitSignedBalance(upTo.net());
  f = {openingDebit, openingCredit, within.debit, within.credit, closingDebit, closingCredit};
  return !std::all_of(f.begin(), f.end(), [](Decimal d) { return d <= kTiny; });
}

void setFigures(TrialBalanceRow& r, const Figures& f) {
  std::tie(r.OpeningDebit, r.OpeningCredit, r.PeriodDebit, r.PeriodCredit, r.ClosingDebit, r.ClosingCredit) =
      std::tie(f[0], f[1], f[2], f[3], f[4], f[5]);
}

nlohmann::json trialSummaryOf(const Figures& sums, size_t rows, const ReportRange& range) {
  return nlohmann::json{{"openingDebit", sums[0].to_double()},
                        {"openingCredit", sums[1].to_double()},
                        {"periodDebit", sums[2].to_double()},
                        {"periodCredit", sums[3].to_double()},
                        {"closingDebit", sums[4].to_double()},
                        {"closingCredit", sums[5].to_double()},
                        {"accountCount", rows},
                        {"from", range.FromText},
                        {"to", range.ToText}};
}

// The rows of the kept sums alone, made once per kept sums: the cards that
// show a figure (ascending), the totals, and the order by closing balance
// (sorted when first wanted: a page by code or name wants none). A row's
// figures are made again from the kept sums where needed.
struct TrialOverKept {
  std::vector<int64_t> cards;
  std::vector<Decimal> closing;  // of cards
  Figures sums{};
  // Ascending, ties by id.
  const std::vector<std::pair<Decimal, int64_t>>& byClosing() const {
    std::call_once(sorted, [&] {
      byClosing_.reserve(cards.size());
      for (size_t i = 0; i < cards.size(); ++i) byClosing_.emplace_back(closing[i], cards[i]);
      std::sort(byClosing_.begin(), byClosing_.end());
    });
    return byClosing_;
  }

 private:
  mutable std::once_flag sorted;
  mutable std::vector<std::pair<Decimal, int64_t>> byClosing_;
};

std::shared_ptr<const TrialOverKept> trialOverKept(const KeptCardSums& kept) {
  std::lock_guard lk(kept.mu);
  if (kept.made) return std::static_pointer_cast<const TrialOverKept>(kept.made);
  auto t = std::make_shared<TrialOverKept>();
  const auto& upTo = kept.ranges[0];
  const auto& within = kept.ranges[1];
  auto in = within.begin();
  for (const auto& [card, sums] : upTo) {
    while (in != within.end() && in->first < card) ++in;
    const CardSums moved = in != within.end() && in->first == card ? in->second : CardSums{};
    Figures f;
    if (!figuresOf(sums, moved, f)) continue;
    for (size_t i = 0; i < f.size(); ++i) t->sums[i] += f[i];
    t->cards.push_back(card);
    t->closing.push_back(f[4] + f[5]);
  }
  kept.made = t;
  return t;
}

// A page of the trial balance over kept sums, without reading every card:
// the rows of the kept sums as made once, and those of the cards the read
// adds to (few) apart. Nothing where the page needs every row (the whole
// report, a page in the middle of the labels, labels the index may order
// otherwise); walkTried tells whether a walk down the labels was tried.
// A search of ASCII takes the rows of the cards the kept label order finds,
// whole or a page, and reads no card; orderMissing tells that none was kept.
// The kept label order, or (read) the one read now; none before its count
// has a base.
// Without a kept order, a search takes the cards searchedOf finds (none
// where the log does not serve).
using LabelOrderOf = std::function<std::shared_ptr<const CardLabelOrder>(bool read)>;
using SearchedOf = std::function<std::shared_ptr<const CardLabelOrder>()>;
std::optional<TrialBalancePage> trialPageOverKept(const core::Context& ctx, db::Tx& tx,
                                                  const CardPeriodSumsOverKept& sums, const ReportRange& range,
                                                  bool byClosing, const LabelWalk& walk, bool desc,
                                                  const ShownRows& shown, bool& walkTried,
                                                  const LabelOrderOf& labelOrderOf, const SearchedOf& searchedOf,
                                                  std::string_view search, bool& orderMissing) {
  const KeptCardSums& kept = *sums.kept;
  const std::shared_ptr<const TrialOverKept> base = trialOverKept(kept);
  const auto keptOf = [&](size_t r, int64_t card) -> const CardSums* {
    const auto& v = kept.ranges[r];
    const auto it = std::lower_bound(v.begin(), v.end(), card, [](const auto& kv, int64_t c) { return kv.first < c; });
    return it != v.end() && it->first == card ? &it->second : nullptr;
  };
  const auto keptFigures = [&](int64_t card) {
    const CardSums* within = keptOf(1, card);
    Figures f;
    figuresOf(*keptOf(0, card), within ? *within : CardSums{}, f);
    return f;
  };
  std::vector<int64_t> touched(sums.replaced);
  for (const CardSumsByCard* m : {&sums.upTo, &sums.within})
    for (const auto& [card, s] : *m) touched.push_back(card);
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());

  // The touched cards' rows now, in the order of touched.
  std::vector<std::optional<Figures>> now(touched.size());
  Figures total = base->sums;
  size_t rows = base->cards.size();
  for (size_t i = 0; i < touched.size(); ++i) {
    const int64_t card = touched[i];
    const auto b = std::lower_bound(base->cards.begin(), base->cards.end(), card);
    if (b != base->cards.end() && *b == card) {
      const Figures f = keptFigures(card);
      for (size_t k = 0; k < f.size(); ++k) total[k] -= f[k];
      --rows;
    }
    const bool replaced = std::binary_search(sums.replaced.begin(), sums.replaced.end(), card);
    const CardSums* keptUpTo = replaced ? nullptr : keptOf(0, card);
    const auto readUpTo = sums.upTo.find(card);
    if (!keptUpTo && readUpTo == sums.upTo.end()) continue;  // no row
    CardSums upTo = keptUpTo ? *keptUpTo : CardSums{}, within;
    if (const CardSums* k = replaced ? nullptr : keptOf(1, card)) within = *k;
    if (readUpTo != sums.upTo.end()) {
      upTo.debit += readUpTo->second.debit;
      upTo.credit += readUpTo->second.credit;
    }
    if (const auto w = sums.within.find(card); w != sums.within.end()) {
      within.debit += w->second.debit;
      within.credit += w->second.credit;
    }
    Figures f;
    if (!figuresOf(upTo, within, f)) continue;
    for (size_t k = 0; k < f.size(); ++k) total[k] += f[k];
    ++rows;
    now[i] = f;
  }
  const auto touchedAt = [&](int64_t card) -> std::optional<size_t> {
    const auto it = std::lower_bound(touched.begin(), touched.end(), card);
    if (it == touched.end() || *it != card) return std::nullopt;
    return size_t(it - touched.begin());
  };
  const auto isRow = [&](int64_t card) {
    if (const auto t = touchedAt(card)) return now[*t].has_value();
    return std::binary_search(base->cards.begin(), base->cards.end(), card);
  };
  const auto figuresAt = [&](int64_t card) {
    const auto t = touchedAt(card);
    return t ? *now[*t] : keptFigures(card);
  };

  std::shared_ptr<const CardLabelOrder> order;
  std::vector<int64_t> searched;         // the rows of the cards found, ascending
  std::vector<Figures> searchedFigures;  // theirs
  if (!search.empty()) {
    // Read now, an order of labels costs more than the search: where none
    // is kept (a fresh process while its start reads them ahead, or the
    // labels changed since) the database answers the search and the order
    // is read apart, for the next ones.
    order = labelOrderOf(false);
    orderMissing = !order && !cardLabelOrderBeingReadOn(tx);
    std::shared_ptr<const std::vector<int64_t>> found;
    if (order) {
      found = order->matching(ctx, tx, search);
    } else if ((order = searchedOf())) {
      // Every card it holds is found, and it holds their labels.
      found = std::shared_ptr<const std::vector<int64_t>>(order, &order->ids);
    }
    if (!found) return std::nullopt;
    total = Figures{};
    auto row = base->cards.begin();
    auto upTo = kept.ranges[0].begin(), within = kept.ranges[1].begin();
    for (const int64_t card : *found) {
      Figures f;
      if (const auto t = touchedAt(card)) {
        if (!now[*t]) continue;
        f = *now[*t];
      } else {
        row = seekForward(row, base->cards.end(), card, kIdLess);
        if (row == base->cards.end() || *row != card) continue;
        upTo = seekForward(upTo, kept.ranges[0].end(), card, kKeyLess);
        within = seekForward(within, kept.ranges[1].end(), card, kKeyLess);
        const bool moved = within != kept.ranges[1].end() && within->first == card;
        figuresOf(upTo->second, moved ? within->second : CardSums{}, f);
      }
      searched.push_back(card);
      searchedFigures.push_back(f);
      for (size_t k = 0; k < f.size(); ++k) total[k] += f[k];
    }
    rows = searched.size();
  }

  const auto [first, last] = shown(rows);
  if (search.empty() && first == 0 && last >= rows) return std::nullopt;
  std::vector<int64_t> page;
  if (first < last && !search.empty()) {
    if (byClosing) {
      std::vector<std::pair<Decimal, int64_t>> keyed;
      keyed.reserve(searched.size());
      for (size_t i = 0; i < searched.size(); ++i)
        keyed.emplace_back(searchedFigures[i][4] + searchedFigures[i][5], searched[i]);
      if (desc) std::sort(keyed.begin(), keyed.end(), std::greater<>());
      else std::sort(keyed.begin(), keyed.end());
      for (size_t i = first; i < last && i < keyed.size(); ++i) page.push_back(keyed[i].second);
    } else {
      page = pageByLabelOrder(*order, &walk == &kTxtWalk ? 1 : 0, searched, first, last, desc);
    }
  } else if (first < last) {
    if (byClosing) {
      // The kept order without the touched cards, merged with theirs.
      std::vector<std::pair<Decimal, int64_t>> moved;
      for (size_t i = 0; i < touched.size(); ++i)
        if (now[i]) moved.emplace_back((*now[i])[4] + (*now[i])[5], touched[i]);
      std::sort(moved.begin(), moved.end());
      const auto& kept = base->byClosing();
      size_t a = 0, m = 0, at = 0;  // taken from each, from the first (asc) or the last (desc)
      while (at < last && (a < kept.size() || m < moved.size())) {
        const auto keptNext = [&] { return kept[desc ? kept.size() - 1 - a : a]; };
        if (a < kept.size() && touchedAt(keptNext().second)) {
          ++a;
          continue;
        }
        bool fromKept;
        if (a == kept.size()) fromKept = false;
        else if (m == moved.size()) fromKept = true;
        else {
          const auto& k = keptNext();
          const auto& t = moved[desc ? moved.size() - 1 - m : m];
          fromKept = desc ? t < k : k < t;
        }
        const int64_t card = fromKept ? keptNext().second : moved[desc ? moved.size() - 1 - m : m].second;
        (fromKept ? a : m)++;
        if (at++ >= first) page.push_back(card);
      }
    } else {
      // The kept label order; else a walk down the index near the ends;
      // else the order read now, for the next pages too.
      std::optional<std::vector<int64_t>> walked;
      order = labelOrderOf(false);
      if (!order) {
        walkTried = true;
        walked = walkedPage(ctx, tx, isRow, rows, first, last, desc, walk);
        if (!walked) order = labelOrderOf(true);
        if (!walked && !order) return std::nullopt;
      }
      if (walked) {
        page = std::move(*walked);
      } else {
        // Every row, ascending: the kept ones without the touched, and the
        // touched that are rows.
        std::vector<int64_t> rowIds;
        rowIds.reserve(rows);
        size_t t = 0;
        for (const int64_t card : base->cards) {
          for (; t < touched.size() && touched[t] <= card; ++t)
            if (now[t]) rowIds.push_back(touched[t]);
          if (!touchedAt(card)) rowIds.push_back(card);
        }
        for (; t < touched.size(); ++t)
          if (now[t]) rowIds.push_back(touched[t]);
        page = pageByLabelOrder(*order, &walk == &kTxtWalk ? 1 : 0, rowIds, first, last, desc);
      }
    }
  }

  TrialBalancePage out;
  out.RowCount = rows;
  out.First = first;
  out.Rows.resize(page.size());
  std::vector<int64_t> ids;
  for (size_t i = 0; i < page.size(); ++i) {
    TrialBalanceRow& r = out.Rows[i];
    r.AccountCardID = page[i];
    setFigures(r, figuresAt(page[i]));
    ids.push_back(page[i]);
  }
  std::sort(ids.begin(), ids.end());
  // The labels of this snapshot, where the kept order holds them.
  const auto labels =
      order ? std::unordered_map<int64_t, AccountCardLabel>{}
            : cardLabelsOf(ctx, tx, ids, fmt::format(kCardLabels, "\"accountCardCode\"", "\"accountCardTxt\""), "", {});
  for (TrialBalanceRow& r : out.Rows) {
    const AccountCardLabel* label = nullptr;
    if (order) {
      label = order->of(r.AccountCardID);
    } else if (const auto it = labels.find(r.AccountCardID); it != labels.end()) {
      label = &it->second;
    }
    if (!label) continue;
    r.AccountCardCode = label->Code;
    r.AccountCardTxt = label->Txt;
  }
  out.Summary = trialSummaryOf(total, rows, range);
  return out;
}

}  // namespace

ReportRange reportRangeOf(std::string_view from, std::string_view to, core::Time now) {
  ReportRange r;
  const auto fromT = core::parseReportDateQuery(from, false);
  const auto toT = core::parseReportDateQuery(to, true);
  r.Start = fromT ? *fromT : startOf1970();
  r.End = toT ? *toT : now.add_nanos(kDayNanos);
  if (fromT) r.FromText = std::string(core::text::trim_space(from));
  if (toT) r.ToText = std::string(core::text::trim_space(to));
  return r;
}

GLDateRange glReportDateRange(std::string_view from, std::string_view to, core::Time now) {
  const core::CivilTime lc = core::LocalCivil(now);
  const std::string todayText = fmt::format("{:04}-{:02}-{:02}", lc.year, lc.month, lc.day);
  GLDateRange r;
  r.FromText = std::string(core::text::trim_space(from));
  r.ToText = std::string(core::text::trim_space(to));
  if (r.FromText.empty()) r.FromText = todayText;
  if (r.ToText.empty()) r.ToText = r.FromText;
  const auto start = core::parseReportDateQuery(r.FromText, false);
  r.Start = start ? *start : *core::parseReportDateQuery(todayText, false);
  const auto end = core::parseReportDateQuery(r.ToText, true);
  r.End = end ? *end : r.Start.add_nanos(kDayNanos - 1);
  return r;
}

std::pair<Decimal, Decimal> splitSignedBalance(Decimal b) {
  if (b > kTiny) return {Decimal(), b};
  if (b < -kTiny) return {-b, Decimal()};
  return {};
}

AccountCardLabel loadAccountCardLabel(const core::Context& ctx, db::Tx& tx, int64_t card) {
  auto row = tx.query_row(ctx,
                          "SELECT \"accountCardCode\", \"accountCardTxt\" FROM \"accountCard\" WHERE \"accountCardId\" "
                          "= ? AND \"accountCardIsDeleted\" IS DISTINCT FROM TRUE",
                          {card});
  if (!row) throw core::Error::coded(codes::kAccountCardNotFound);
  return {row->opt_string(0).value_or(""), row->opt_string(1).value_or("")};
}

CardCurrencyLabel loadAccountCardCurrency(const core::Context& ctx, db::Tx& tx, int64_t card) {
  auto row =
      tx.query_row(ctx, "SELECT \"accountCardCurrencyId\" FROM \"accountCard\" WHERE \"accountCardId\" = ?", {card});
  CardCurrencyLabel out;
  if (row) out.ID = row->opt_int64(0).value_or(0);
  if (out.ID <= 0) return out;
  auto cur = tx.query_row(ctx,
                          "SELECT \"currencyTxt\" FROM \"currency\" WHERE \"currencyId\" = ? AND \"currencyIsDeleted\" "
                          "IS DISTINCT FROM TRUE",
                          {out.ID});
  if (cur) out.Txt = cur->opt_string(0).value_or("");
  return out;
}

core::Decimal sumJournalSignedBefore(const core::Context& ctx, db::Tx& tx, int64_t card, core::Time before) {
  try {
    auto row = tx.query_row(ctx,
                            std::string("SELECT SUM(COALESCE(l.\"journalEntryLineCredit\", 0) - "
                                        "COALESCE(l.\"journalEntryLineDebit\", 0)) ") +
                                kLiveLines + "AND l.\"journalEntryLineAccountCardId\" = ? AND " + kDateBefore,
                            {card, at(before)});
    return row ? dec0(*row, 0) : Decimal();
  } catch (const std::exception& e) {
    if (missingJournal(e)) return Decimal();
    throw;
  }
}

core::Decimal sumJournalForeignSignedBefore(const core::Context& ctx, db::Tx& tx, int64_t card, int64_t currency,
                                            core::Time before) {
  if (currency <= 0) return Decimal();
  try {
    auto row = tx.query_row(ctx,
                            std::string("SELECT SUM(COALESCE(l.\"journalEntryLineDocCredit\", 0) - "
                                        "COALESCE(l.\"journalEntryLineDocDebit\", 0)) ") +
                                kLiveLines + "AND l.\"journalEntryLineAccountCardId\" = ? AND " + kDateBefore +
                                " AND COALESCE(e.\"journalEntryCurrencyId\", 0) = ?",
                            {card, at(before), currency});
    return row ? dec0(*row, 0) : Decimal();
  } catch (const std::exception& e) {
    if (missingJournal(e)) return Decimal();
    throw;
  }
}

void to_json(nlohmann::json& j, const AccountStatementLine& l) {
  j = nlohmann::json{{"journalEntryId", l.JournalEntryID},
                     {"lineId", l.LineID},
                     {"docDate", core::formatDBTimeRFC3339(l.DocDate)},
                     {"documentNo", l.DocumentNo},
                     {"sourceType", l.SourceType},
                     {"sourceId", l.SourceID},
                     {"notes", l.Notes},
                     {"debit", l.Debit.to_double()},
                     {"credit", l.Credit.to_double()},
                     {"balance", l.Balance.to_double()}};
  putIfNonZero(j, "foreignDebit", l.ForeignDebit);
  putIfNonZero(j, "foreignCredit", l.ForeignCredit);
  putIfNonZero(j, "foreignBalance", l.ForeignBalance);
}

AccountStatement listAccountStatement(const core::Context& ctx, db::Tx& tx, int64_t card, const ReportRange& range,
                                      std::string_view search) {
  const AccountCardLabel label = loadAccountCardLabel(ctx, tx, card);
  CardCurrencyLabel currency;
  try {
    currency = loadAccountCardCurrency(ctx, tx, card);
  } catch (const std::exception&) {
    currency = {};  // read as a card without currency
  }
  const bool foreign = currency.ID >= 1;
  const bool earlier = linesMayLieBefore(ctx, tx, range.Start);
  const Decimal opening = earlier ? sumJournalSignedBefore(ctx, tx, card, range.Start) : Decimal();
  const Decimal openingForeign =
      foreign && earlier ? sumJournalForeignSignedBefore(ctx, tx, card, currency.ID, range.Start) : Decimal();

  std::string sql =
      "SELECT e.\"journalEntryId\", l.\"journalEntryLineId\", e.\"journalEntryDate\", e.\"journalEntryDocumentNo\", "
      "e.\"journalEntrySourceType\", e.\"journalEntrySourceId\", l.\"journalEntryLineNotes\", e.\"journalEntryNotes\", "
      "l.\"journalEntryLineDebit\", l.\"journalEntryLineCredit\", COALESCE(e.\"journalEntryCurrencyId\", 0), "
      "l.\"journalEntryLineDocDebit\", l.\"journalEntryLineDocCredit\" ";
  sql += kLiveLines;
  sql +=
      "AND l.\"journalEntryLineAccountCardId\" = ? AND e.\"journalEntryDate\" + 0 >= ? AND e.\"journalEntryDate\" + 0 "
      "<= ? ";
  std::vector<db::Value> params{card, at(range.Start), at(range.End)};
  if (!search.empty()) {
    sql +=
        "AND (e.\"journalEntryDocumentNo\" CONTAINING ? OR e.\"journalEntrySourceType\" CONTAINING ? OR "
        "l.\"journalEntryLineNotes\" CONTAINING ? OR e.\"journalEntryNotes\" CONTAINING ?) ";
    for (int i = 0; i < 4; ++i) params.emplace_back(std::string(search));
  }
  sql +=
      "ORDER BY e.\"journalEntryDate\", e.\"journalEntryId\", COALESCE(l.\"journalEntryLineSortOrder\", 0), "
      "l.\"journalEntryLineId\"";
  db::Rows rows = tx.query(ctx, sql, params);

  AccountStatement out;
  out.Lines.reserve(rows.size());
  Decimal running = opening, runningForeign = openingForeign;
  Decimal periodDebit, periodCredit, periodForeignDebit, periodForeignCredit;
  while (rows.next()) {
    AccountStatementLine l;
    l.JournalEntryID = rows.get_int64(0);
    l.LineID = rows.get_int64(1);
    l.DocDate = core::TimeFromLocal(rows.get_time(2));
    l.DocumentNo = rows.opt_string(3).value_or("");
    l.SourceType = rows.opt_string(4).value_or("");
    l.SourceID = rows.opt_int64(5).value_or(0);
    const std::string lineNotes(core::text::trim_space(rows.opt_string(6).value_or("")));
    l.Notes = lineNotes.empty() ? rows.opt_string(7).value_or("") : lineNotes;
    l.Debit = dec0(rows, 8);
    l.Credit = dec0(rows, 9);
    running += l.Credit - l.Debit;
    l.Balance = running;
    periodDebit += l.Debit;
    periodCredit += l.Credit;
    if (foreign && rows.get_int64(10) == currency.ID) {
      l.ForeignDebit = dec0(rows, 11);
      l.ForeignCredit = dec0(rows, 12);
      runningForeign += l.ForeignCredit - l.ForeignDebit;
      l.ForeignBalance = runningForeign;
      periodForeignDebit += l.ForeignDebit;
      periodForeignCredit += l.ForeignCredit;
    }
    out.Lines.push_back(std::move(l));
  }

  nlohmann::json& s = out.Summary;
  s = nlohmann::json{{"accountCardId", card}, {"accountCardCode", label.Code}, {"accountCardTxt", label.Txt}};
  if (foreign) {
    s["currencyId"] = currency.ID;
    if (!currency.Txt.empty()) s["currencyTxt"] = currency.Txt;
  }
  s["openingBalance"] = opening.to_double();
  s["periodDebit"] = periodDebit.to_double();
  s["periodCredit"] = periodCredit.to_double();
  s["closingBalance"] = running.to_double();
  if (foreign) {
    putIfNonZero(s, "openingForeignBalance", openingForeign);
    putIfNonZero(s, "periodForeignDebit", periodForeignDebit);
    putIfNonZero(s, "periodForeignCredit", periodForeignCredit);
    putIfNonZero(s, "closingForeignBalance", runningForeign);
  }
  s["from"] = range.FromText;
  s["to"] = range.ToText;
  return out;
}

void to_json(nlohmann::json& j, const TrialBalanceRow& r) {
  j = nlohmann::json{{"accountCardId", r.AccountCardID},
                     {"accountCardCode", r.AccountCardCode},
                     {"accountCardTxt", r.AccountCardTxt},
                     {"openingDebit", r.OpeningDebit.to_double()},
                     {"openingCredit", r.OpeningCredit.to_double()},
                     {"periodDebit", r.PeriodDebit.to_double()},
                     {"periodCredit", r.PeriodCredit.to_double()},
                     {"closingDebit", r.ClosingDebit.to_double()},
                     {"closingCredit", r.ClosingCredit.to_double()}};
}

const handler::KeptCount& trialCardLabelChanges() {
  static const handler::KeptCount k{.list = "trialCardLabels",
                                    .table = "accountCard",
                                    .changedBy = {"accountCardId", "accountCardCode", "accountCardTxt",
                                                  "accountCardIsDeleted"}};
  return k;
}

namespace {

// The log's rows deleted and its epoch moved on, in one transaction; false
// where another prune holds the epoch.
bool pruneLabelLog(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  auto tx = db->begin(ctx, db::TxOptions::read_write());
  try {
    tx.exec(ctx,
            "UPDATE \"trialCardLabelLog\" SET \"trialCardLabelLogCardId\" = \"trialCardLabelLogCardId\" - 1 "
            "WHERE \"trialCardLabelLogId\" = 0");
  } catch (const core::Error& e) {
    if (!ctx.err().empty() || !db::is_lock_conflict(e)) throw;
    return false;
  }
  tx.exec(ctx, "DELETE FROM \"trialCardLabelLog\" WHERE \"trialCardLabelLogId\" > 0");
  tx.commit();
  return true;
}

// The label order of a snapshot now from the stored copy alone, kept: one
// value read, a start reads it beside the kept sums (every card's record
// read beside them would slow both).
void keepCopiedCardLabels(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  auto tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
  bool longLog = false;
  if (const std::optional<LabelLogRead> log = labelLogOf(ctx, tx, longLog)) {
    bool patched = false;
    loggedCardLabelOrderOf(ctx, tx, *log, true, patched, nullptr, true);
  }
  tx.commit();
}

// A stored copy so many log rows behind the order kept is stored anew.
constexpr size_t kCopyBehind = 64;

// The order stored as the copy a fresh process reads, where the stored one
// is of another epoch or some log rows behind it.
void storeCardLabelCopyWhereBehind(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                   const CardLabelOrder& o) {
  try {
    const auto stored = storedTrialLabelCopyState(ctx, db);
    if (stored && stored->first == o.epoch && o.logged.size() < stored->second + kCopyBehind) return;
    storeTrialLabelCopy(ctx, db, copyOfCardLabelOrder(o));
  } catch (const core::Error& e) {
    if (!ctx.err().empty()) throw;
    core::log_warn("trial balance labels: their copy not stored, a fresh process reads every card: {}", e.what());
  }
}

// The label order of a snapshot now, kept, with what its searches read:
// the kept one brought up to it by the log where that serves, after a
// prune where the log grew long.
void keepCardLabels(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  for (int round = 0; round < 2; ++round) {
    auto tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
    bool longLog = false;
    const std::optional<LabelLogRead> log = labelLogOf(ctx, tx, longLog);
    if (longLog && round == 0) {
      tx.commit();
      if (pruneLabelLog(ctx, db)) continue;
      tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
    }
    bool patched = false;
    if (log) {
      const auto order = loggedCardLabelOrderOf(ctx, tx, *log, true, patched, &db);
      tx.commit();
      if (!order) return;
      order->haystack();
      storeCardLabelCopyWhereBehind(ctx, db, *order);
      return;
    }
    const std::optional<int64_t> changes =
        handler::keptCountTx(ctx, db::Querier(tx), trialCardLabelChanges(), {}, nullptr);
    if (const auto order = cardLabelOrderOf(ctx, tx, changes, true)) order->haystack();
    tx.commit();
    return;
  }
}

}  // namespace

// The snapshots a start reads the kept sums of all time on at once.
constexpr int kKeptSumsReaders = 3;

void readTrialBalanceAhead(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  if (!db::tableExists(ctx, db, "accountCard") || !db::tableExists(ctx, db, "journalEntry")) return;
  // What the report's route ensures before it reads.
  ensureAccountCardPeriodTallySchema(ctx, db);
  ensureJournalDateIndex(ctx, db);
  ensureJournalStatusIndex(ctx, db);
  ensureTrialBalanceIndexes(ctx, db);
  writeLabelLogEpoch(ctx, db, std::chrono::seconds(2));
  // Cards written while the server was stopped (an import) left a change
  // row each: folded now, not by the first pages' reads.
  try {
    handler::settleKeptCount(ctx, db, trialCardLabelChanges());
  } catch (const core::Error& e) {
    if (!ctx.err().empty()) throw;
    core::log_warn("trial balance labels: not folded at the start, later: {}", e.what());
  }
  const auto now = core::systemClock().wallNow().time_since_epoch();
  const ReportRange range =
      reportRangeOf("", "",
                    core::Time::from_unix_nano(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  // A page in the middle of each order: the one that reads the label order
  // (by code and name) or sorts every row (by closing balance).
  const ShownRows middle = [](size_t rows) { return std::pair{rows / 2, std::min(rows, rows / 2 + 1)}; };
  // The label order from its stored copy beside them.
  auto copied = std::async(std::launch::async, [&] {
    try {
      keepCopiedCardLabels(ctx, db);
    } catch (const core::Error& e) {
      if (!ctx.err().empty()) return;
      core::log_warn("trial balance labels: their copy not read at the start, read whole later: {}", e.what());
    }
  });
  // The kept sums first, a slice of the cards on each of a few snapshots:
  // read by one, they are most of the wait of a fresh process's first pages.
  try {
    readTrialKeptSumsAhead(ctx, db, core::LocalCivil(range.Start), core::LocalCivil(range.End), kKeptSumsReaders);
  } catch (const core::Error& e) {
    if (!ctx.err().empty()) throw;
    core::log_warn("trial balance: kept sums not read ahead apart, read on one snapshot: {}", e.what());
  }
  copied.get();
  // Then the label order where its copy did not serve, on as many: read
  // whole beside the sums, each slows the other, and every first page waits
  // for the sums.
  handler::App* app = handler::appOf(ctx);
  if (app) readTrialBalanceLabelsLater(ctx, app->background, db);
  auto tx = db->begin(ctx, db::TxOptions::snapshot_read_only());
  // One snapshot: each page finds the sums as due as the others.
  bool due = false;
  for (const std::string_view sortBy : {"code", "name", "closing"})
    listTrialBalance(ctx, tx, range, "", sortBy, "asc", &due, middle);
  tx.commit();
  // As the report's route does: else a database no report was read on yet
  // (or whose lines were written while no server ran) sums them all again
  // at every start.
  if (app && due) foldAccountCardPeriodTalliesLater(ctx, app->background, db);
  // For the first range asked anew.
  try {
    readKeptPeriodWeights(ctx, db);
  } catch (const core::Error& e) {
    if (!ctx.err().empty()) throw;
    core::log_warn("trial balance: kept rows per period not sampled, the first new range samples them: {}", e.what());
  }
  keepCardLabels(ctx, db);
}

void readTrialBalanceLabels(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  // No order is kept before the count of label changes has its base, nor
  // under the log before its epoch stands.
  handler::settleKeptCount(ctx, db, trialCardLabelChanges());
  writeLabelLogEpoch(ctx, db, std::chrono::seconds(10));
  keepCardLabels(ctx, db);
}

void readTrialBalanceLabelsLater(const core::Context& ctx, handler::BackgroundTasks& tasks,
                                 const std::shared_ptr<db::Database>& db) {
  handler::startOncePerDatabase(ctx, tasks, db, "trial balance labels", std::chrono::minutes(5),
                                [](const core::Context& tctx, const std::shared_ptr<db::Database>& d) {
                                  try {
                                    readTrialBalanceLabels(tctx, d);
                                  } catch (const core::Error& e) {
                                    if (!tctx.err().empty()) throw;
                                    core::log_warn("trial balance labels: not read, later: {}", e.what());
                                  }
                                });
}

TrialBalance listTrialBalance(const core::Context& ctx, db::Tx& tx, const ReportRange& range, std::string_view search,
                              std::string_view sortBy, std::string_view sortDir, bool* due, const ShownRows& shown,
                              bool* labelsDue, bool searchByIndex, bool* labelsWanted) {
  TrialBalancePage p =
      listTrialBalancePage(ctx, tx, range, search, sortBy, sortDir, due, shown, labelsDue, searchByIndex, labelsWanted);
  TrialBalance out;
  out.Summary = std::move(p.Summary);
  if (p.First == 0 && p.Rows.size() == p.RowCount) {
    out.Rows = std::move(p.Rows);
  } else {
    out.Rows.resize(std::max(p.RowCount, p.First + p.Rows.size()));
    std::move(p.Rows.begin(), p.Rows.end(), out.Rows.begin() + std::ptrdiff_t(p.First));
  }
  return out;
}

TrialBalancePage listTrialBalancePage(const core::Context& ctx, db::Tx& tx, const ReportRange& range,
                                      std::string_view search, std::string_view sortBy, std::string_view sortDir,
                                      bool* due, const ShownRows& shown, bool* labelsDue, bool searchByIndex,
                                      bool* labelsWanted) {
  // From the kept sums per card and month: the closing is everything up to
  // the end, the movement the range, the opening their difference. The kept
  // sums count every status; a manual draft counts for nothing until it
  // posts, so the drafts' lines (few, by the status index) come off. The
  // outer join keeps the entries first: else Firebird walks every line down
  // the card index for the grouping.
  const core::CivilTime end = core::LocalCivil(range.End), start = core::LocalCivil(range.Start);
  CardPeriodSumsOverKept kept = accountCardPeriodSumsUpToAndWithinOverKeptTx(ctx, tx, start, end);
  if (due) *due = kept.due;
  CardSumsByCard& closing = kept.upTo;
  CardSumsByCard& period = kept.within;
  {
    db::Rows rs = tx.query(ctx,
                           "SELECT l.\"journalEntryLineAccountCardId\", SUM(COALESCE(l.\"journalEntryLineDebit\", 0)), "
                           "SUM(COALESCE(l.\"journalEntryLineCredit\", 0)), SUM(IIF(e.\"journalEntryDate\" >= ?, "
                           "COALESCE(l.\"journalEntryLineDebit\", 0), 0)), SUM(IIF(e.\"journalEntryDate\" >= ?, "
                           "COALESCE(l.\"journalEntryLineCredit\", 0), 0)) FROM \"journalEntry\" e "
                           "LEFT JOIN \"journalEntryLine\" l ON l.\"journalEntryId\" = e.\"journalEntryId\" "
                           "WHERE e.\"journalEntryStatus\" = 'Draft' AND e.\"journalEntryIsDeleted\" IS DISTINCT FROM "
                           "TRUE AND l.\"journalEntryLineIsDeleted\" IS DISTINCT FROM TRUE AND "
                           "l.\"journalEntryLineAccountCardId\" + 0 > 0 AND e.\"journalEntryDate\" + 0 <= ? "
                           "GROUP BY l.\"journalEntryLineAccountCardId\"",
                           {start, start, end});
    while (rs.next()) {
      const int64_t card = rs.get_int64(0);
      CardSums& c = closing[card];
      c.debit -= dec0(rs, 1);
      c.credit -= dec0(rs, 2);
      CardSums& p = period[card];
      p.debit -= dec0(rs, 3);
      p.credit -= dec0(rs, 4);
    }
  }
  const std::string key = core::text::ascii_lower(sortBy);
  const bool desc = sortDir == "desc";
  const bool byName = key == "name" || key == "accountcardtxt", byClosing = key == "closing" || key == "closingdebit";
  bool walkTried = false, orderMissing = false, refresh = false;
  // The log of label writes, else the count of their changes; read once.
  std::optional<std::optional<LabelLogRead>> labelLog;
  std::optional<std::optional<int64_t>> labelChanges;
  if (kept.kept && shown && (search.empty() || foundInLabels(search)))
    if (auto page = trialPageOverKept(
            ctx, tx, kept, range, byClosing, byName ? kTxtWalk : kCodeWalk, desc, shown, walkTried,
            [&](bool read) -> std::shared_ptr<const CardLabelOrder> {
              if (!labelLog) {
                bool longLog = false;
                labelLog = labelLogOf(ctx, tx, longLog);
                refresh = refresh || longLog;
              }
              if (*labelLog) {
                bool patched = false;
                auto o = loggedCardLabelOrderOf(ctx, tx, **labelLog, read, patched);
                refresh = refresh || patched;
                return o;
              }
              if (!labelChanges)
                labelChanges = handler::keptCountTx(ctx, db::Querier(tx), trialCardLabelChanges(), {}, labelsDue);
              return cardLabelOrderOf(ctx, tx, *labelChanges, read);
            },
            [&]() -> std::shared_ptr<const CardLabelOrder> {
              if (!labelLog || !*labelLog) return nullptr;
              return loggedCardSearchOf(ctx, tx, **labelLog, search, searchByIndex);
            },
            search, orderMissing)) {
      // A search answered without a kept order still wants one read.
      if (labelsWanted) *labelsWanted = orderMissing || refresh;
      return std::move(*page);
    }
  if (labelsWanted) *labelsWanted = orderMissing || refresh;
  // Every card with sums: the kept ones and the read's. A card's kept sums
  // are added to the read's when its row is made: a search makes the rows
  // of its matches alone, and a hash of every card costs more than them.
  const auto isReplaced = [&](int64_t card) {
    return std::binary_search(kept.replaced.begin(), kept.replaced.end(), card);
  };
  std::vector<int64_t> cards;
  if (kept.kept) {
    cards.reserve(kept.kept->ranges[0].size() + closing.size());
    for (const auto& [card, s] : kept.kept->ranges[0])
      if (!isReplaced(card)) cards.push_back(card);
  }
  const size_t keptCards = cards.size();
  for (const auto& [card, s] : closing) cards.push_back(card);
  std::sort(cards.begin() + std::ptrdiff_t(keptCards), cards.end());
  std::inplace_merge(cards.begin(), cards.begin() + std::ptrdiff_t(keptCards), cards.end());
  cards.erase(std::unique(cards.begin(), cards.end()), cards.end());
  // A card's sums up to the end (0) or within the range (1): the read's and
  // the kept ones; cards asked in ascending order.
  using KeptRange = std::vector<std::pair<int64_t, CardSums>>;
  std::array<KeptRange::const_iterator, 2> keptAt{};
  if (kept.kept) keptAt = {kept.kept->ranges[0].begin(), kept.kept->ranges[1].begin()};
  const auto sumsOf = [&](size_t r, int64_t card) {
    const CardSumsByCard& read = r == 0 ? closing : period;
    const auto it = read.find(card);
    CardSums s = it == read.end() ? CardSums{} : it->second;
    if (kept.kept && !isReplaced(card)) {
      const KeptRange& v = kept.kept->ranges[r];
      keptAt[r] = seekForward(keptAt[r], v.end(), card, kKeyLess);
      if (keptAt[r] != v.end() && keptAt[r]->first == card) {
        s.debit += keptAt[r]->second.debit;
        s.credit += keptAt[r]->second.credit;
      }
    }
    return s;
  };
  // Where the caller shows a page, every card's record is read for the
  // label it is sorted by only (a card's record is wide: at 100,000 cards
  // its reads are most of the report) and the page's cards are read whole
  // after the sort.
  const bool pageOnly = shown && shown(cards.size()).second - shown(cards.size()).first < cards.size();
  const bool readCode = !pageOnly || (!byName && !byClosing), readTxt = !pageOnly || byName;
  // The live cards' labels; a card that is gone keeps its figures without
  // one, and the search names live cards only. Without a search the labels
  // are read after the figures, for the cards that show a figure, and not
  // at all for a page past the rows.
  const auto readLabels = [&](const std::vector<int64_t>& ids, const std::string& searchSQL,
                              const std::vector<db::Value>& searched) {
    return cardLabelsOf(ctx, tx, ids,
                        fmt::format(kCardLabels, readCode ? "\"accountCardCode\"" : "CAST(NULL AS VARCHAR(1))",
                                    readTxt ? "\"accountCardTxt\"" : "CAST(NULL AS VARCHAR(1))"),
                        searchSQL, searched);
  };
  std::unordered_map<int64_t, AccountCardLabel> labels;
  std::optional<db::Rows> searched;
  if (!cards.empty() && !search.empty())
    searched = cardsSearchedByIndex(ctx, tx, search, searchByIndex,
                                    readCode ? "a.\"accountCardCode\"" : "CAST(NULL AS VARCHAR(1))",
                                    readTxt ? "a.\"accountCardTxt\"" : "CAST(NULL AS VARCHAR(1))");
  if (searched) {
    while (searched->next()) {
      const int64_t card = searched->get_int64(0);
      if (std::binary_search(cards.begin(), cards.end(), card))
        labels[card] = {searched->opt_string(1).value_or(""), searched->opt_string(2).value_or("")};
    }
  } else if (!cards.empty() && !search.empty()) {
    labels = readLabels(cards, " AND (\"accountCardCode\" CONTAINING ? OR \"accountCardTxt\" CONTAINING ?)",
                        {std::string(search), std::string(search)});
  }

  TrialBalance out;
  Figures sums{};
  for (const int64_t card : cards) {
    const auto label = labels.find(card);
    if (label == labels.end() && !search.empty()) continue;
    TrialBalanceRow r;
    r.AccountCardID = card;
    if (label != labels.end()) {
      r.AccountCardCode = label->second.Code;
      r.AccountCardTxt = label->second.Txt;
    }
    Figures f;
    if (!figuresOf(sumsOf(0, card), sumsOf(1, card), f)) continue;
    setFigures(r, f);
    for (size_t i = 0; i < f.size(); ++i) sums[i] += f[i];
    out.Rows.push_back(std::move(r));
  }
  const auto [first, last] = pageOnly ? shown(out.Rows.size()) : std::pair<size_t, size_t>{0, out.Rows.size()};
  const bool ordered = first < last && first < out.Rows.size();
  std::optional<std::vector<int64_t>> walked;
  if (search.empty() && ordered && (readCode || readTxt) && !out.Rows.empty()) {
    std::vector<int64_t> ids;
    ids.reserve(out.Rows.size());
    for (const TrialBalanceRow& r : out.Rows) ids.push_back(r.AccountCardID);  // ascending, as the cards
    if (pageOnly && !byClosing && !walkTried)
      walked = walkedPage(
          ctx, tx, [&](int64_t card) { return std::binary_search(ids.begin(), ids.end(), card); }, ids.size(), first,
          last, desc, byName ? kTxtWalk : kCodeWalk);
    if (walked) {
      // The page's rows in its order at its place, the others after them
      // in the order of their ids.
      std::vector<TrialBalanceRow> placed(out.Rows.size());
      std::vector<bool> taken(out.Rows.size(), false);
      for (size_t i = 0; i < walked->size(); ++i) {
        const size_t at = size_t(std::lower_bound(ids.begin(), ids.end(), (*walked)[i]) - ids.begin());
        placed[first + i] = std::move(out.Rows[at]);
        taken[at] = true;
      }
      size_t next = 0;
      for (size_t at = 0; at < out.Rows.size(); ++at) {
        if (taken[at]) continue;
        while (next >= first && next < first + walked->size()) ++next;
        placed[next++] = std::move(out.Rows[at]);
      }
      out.Rows = std::move(placed);
    } else {
      labels = readLabels(ids, "", {});
      for (TrialBalanceRow& r : out.Rows) {
        const auto label = labels.find(r.AccountCardID);
        if (label == labels.end()) continue;
        r.AccountCardCode = std::move(label->second.Code);
        r.AccountCardTxt = std::move(label->second.Txt);
      }
    }
  }

  // Each row's key lowered once: lowering inside the comparison costs two
  // strings per step of the sort, which at 100,000 cards is most of the read.
  struct Keyed {
    std::string text;
    Decimal closing;
    int64_t id;
    size_t row;
  };
  std::vector<Keyed> keys;
  const bool sorting = ordered && !walked;
  if (sorting) {
    keys.reserve(out.Rows.size());
    for (size_t i = 0; i < out.Rows.size(); ++i) {
      const TrialBalanceRow& r = out.Rows[i];
      Keyed k{{}, {}, r.AccountCardID, i};
      if (byClosing) k.closing = r.ClosingDebit + r.ClosingCredit;
      else k.text = core::text::to_lower(byName ? r.AccountCardTxt : r.AccountCardCode);
      keys.push_back(std::move(k));
    }
  }
  auto less = [&](const Keyed& a, const Keyed& b) {
    if (byClosing) {
      if (a.closing != b.closing) return a.closing < b.closing;
    } else if (a.text != b.text) {
      return a.text < b.text;
    }
    return a.id < b.id;
  };
  // The ids are unique, so the order is total and needs no stable sort. A
  // page needs its own rows in order only: the rows before it and after it
  // are only counted.
  const auto inOrder = [&](const Keyed& a, const Keyed& b) { return desc ? less(b, a) : less(a, b); };
  if (sorting && pageOnly) {
    const auto end = keys.begin() + std::ptrdiff_t(std::min(last, keys.size()));
    std::nth_element(keys.begin(), keys.begin() + std::ptrdiff_t(first), keys.end(), inOrder);
    std::partial_sort(keys.begin() + std::ptrdiff_t(first), end, keys.end(), inOrder);
  } else if (sorting) {
    std::sort(keys.begin(), keys.end(), inOrder);
  }
  if (sorting) {
    std::vector<TrialBalanceRow> sorted;
    sorted.reserve(out.Rows.size());
    for (const Keyed& k : keys) sorted.push_back(std::move(out.Rows[k.row]));
    out.Rows = std::move(sorted);
  }
  if (pageOnly && ordered) {
    std::vector<int64_t> ids;
    for (size_t i = first; i < last && i < out.Rows.size(); ++i) ids.push_back(out.Rows[i].AccountCardID);
    std::sort(ids.begin(), ids.end());
    const auto whole =
        cardLabelsOf(ctx, tx, ids, fmt::format(kCardLabels, "\"accountCardCode\"", "\"accountCardTxt\""), "", {});
    for (size_t i = first; i < last && i < out.Rows.size(); ++i) {
      TrialBalanceRow& r = out.Rows[i];
      const auto label = whole.find(r.AccountCardID);
      r.AccountCardCode = label == whole.end() ? "" : label->second.Code;
      r.AccountCardTxt = label == whole.end() ? "" : label->second.Txt;
    }
  }

  out.Summary = trialSummaryOf(sums, out.Rows.size(), range);
  return {out.Rows.size(), 0, std::move(out.Rows), std::move(out.Summary)};
}

void to_json(nlohmann::json& j, const ForeignCurrencyBalanceRow& r) {
  j = nlohmann::json{{"accountCardId", r.AccountCardID},
                     {"accountCardCode", r.AccountCardCode},
                     {"accountCardTxt", r.AccountCardTxt},
                     {"currencyId", r.CurrencyID},
                     {"currencyTxt", r.CurrencyTxt},
                     {"baseBalance", r.BaseBalance.to_double()},
                     {"foreignBalance", r.ForeignBalance.to_double()}};
}

void ensureTrialBalanceIndexes(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  // The ascending index of lowered codes comes with the chart.
  db::ensureIndexOncePerDatabase(ctx, db, "IX_accountCard_lowerCode_desc", "accountCard",
                                 fmt::format("CREATE DESCENDING INDEX \"IX_accountCard_lowerCode_desc\" ON "
                                             "\"accountCard\" COMPUTED BY ({})",
                                             kLowerCode));
  db::ensureIndexOncePerDatabase(
      ctx, db, "IX_accountCard_codeApart", "accountCard",
      fmt::format("CREATE INDEX \"IX_accountCard_codeApart\" ON \"accountCard\" COMPUTED BY ({})", kCodeApart));
  // The same for names.
  for (const bool desc : {false, true}) {
    const std::string name = desc ? "IX_accountCard_lowerTxt_desc" : "IX_accountCard_lowerTxt";
    db::ensureIndexOncePerDatabase(ctx, db, name, "accountCard",
                                   fmt::format("CREATE {}INDEX \"{}\" ON \"accountCard\" COMPUTED BY ({})",
                                               desc ? "DESCENDING " : "", name, kLowerTxt));
  }
  db::ensureIndexOncePerDatabase(
      ctx, db, "IX_accountCard_txtApart", "accountCard",
      fmt::format("CREATE INDEX \"IX_accountCard_txtApart\" ON \"accountCard\" COMPUTED BY ({})", kTxtApart));
  ensureTrialCardLabelLog(ctx, db);
  // A start beside another server waits for no writer: a later settle writes
  // the base.
  handler::ensureKeptCount(ctx, db, trialCardLabelChanges(), std::chrono::seconds(0));
}

void ensureForeignCurrencyCardIndex(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  db::ensureIndexOncePerDatabase(ctx, db, "IX_accountCard_currency", "accountCard",
                                 "CREATE INDEX \"IX_accountCard_currency\" ON \"accountCard\" "
                                 "(\"accountCardCurrencyId\")");
}

ForeignCurrencyBalances listForeignCurrencyBalances(const core::Context& ctx, db::Tx& tx, const ReportRange& range,
                                                    int64_t branch, int64_t currency, std::string_view search) {
  // The cards kept in a currency first (few, down their currency's index:
  // the chart holds a card per customer), in the report's order; then
  // their lines down the card index ("+ 0" keeps the entry's date and branch
  // indexes from driving the read over every entry of the range).
  std::string cardsSQL =
      "SELECT c.\"accountCardId\", c.\"accountCardCode\", c.\"accountCardTxt\", c.\"accountCardCurrencyId\", "
      "cur.\"currencyTxt\" FROM \"accountCard\" c LEFT JOIN \"currency\" cur ON cur.\"currencyId\" = "
      "c.\"accountCardCurrencyId\" AND cur.\"currencyIsDeleted\" IS DISTINCT FROM TRUE "
      "WHERE c.\"accountCardIsDeleted\" IS DISTINCT FROM TRUE AND c.\"accountCardCurrencyId\" > 0 ";
  std::vector<db::Value> cardParams;
  if (currency > 0) {
    cardsSQL += "AND c.\"accountCardCurrencyId\" = ? ";
    cardParams.emplace_back(currency);
  }
  cardsSQL += "ORDER BY c.\"accountCardCode\", c.\"accountCardId\"";
  std::vector<ForeignCurrencyBalanceRow> cards;
  {
    db::Rows rows = tx.query(ctx, cardsSQL, cardParams);
    while (rows.next()) {
      cards.push_back({rows.get_int64(0), rows.opt_string(1).value_or(""), rows.opt_string(2).value_or(""),
                       rows.get_int64(3), rows.opt_string(4).value_or(""), Decimal(), Decimal()});
    }
  }
  std::unordered_map<int64_t, std::pair<Decimal, Decimal>> sums;
  if (!cards.empty()) {
    std::vector<int64_t> ids;
    ids.reserve(cards.size());
    for (const auto& c : cards) ids.push_back(c.AccountCardID);
    std::string sql =
        "SELECT l.\"journalEntryLineAccountCardId\", SUM(COALESCE(l.\"journalEntryLineCredit\", 0) - "
        "COALESCE(l.\"journalEntryLineDebit\", 0)), SUM(CASE WHEN COALESCE(e.\"journalEntryCurrencyId\", 0) = "
        "c.\"accountCardCurrencyId\" THEN COALESCE(l.\"journalEntryLineDocCredit\", 0) - "
        "COALESCE(l.\"journalEntryLineDocDebit\", 0) ELSE 0 END) FROM \"journalEntryLine\" l "
        "JOIN \"accountCard\" c ON c.\"accountCardId\" = l.\"journalEntryLineAccountCardId\" "
        "JOIN \"journalEntry\" e ON e.\"journalEntryId\" = l.\"journalEntryId\" + 0 "
        "WHERE l.\"journalEntryLineAccountCardId\" IN ({ids}) AND l.\"journalEntryLineIsDeleted\" IS DISTINCT FROM "
        "TRUE AND e.\"journalEntryIsDeleted\" IS DISTINCT FROM TRUE AND e.\"journalEntryStatus\" IS DISTINCT FROM "
        "'Draft' AND e.\"journalEntryDate\" + 0 >= ? AND e.\"journalEntryDate\" + 0 <= ? ";
    std::vector<db::Value> after{at(range.Start), at(range.End)};
    if (branch > 0) {
      sql += "AND e.\"journalEntryBranchId\" + 0 = ? ";
      after.emplace_back(branch);
    }
    sql += "GROUP BY l.\"journalEntryLineAccountCardId\"";
    db::Rows rows = db::query_id_list(tx, ctx, sql, ids, {}, after);
    while (rows.next()) sums[rows.get_int64(0)] = {dec0(rows, 1), dec0(rows, 2)};
  }

  ForeignCurrencyBalances out;
  const std::string needle = core::text::to_lower(search);
  for (auto& r : cards) {
    const auto s = sums.find(r.AccountCardID);
    if (s == sums.end()) continue;
    std::tie(r.BaseBalance, r.ForeignBalance) = s->second;
    // Balances that sum to nothing in both are left out.
    if (r.BaseBalance.is_zero() && r.ForeignBalance.is_zero()) continue;
    if (!needle.empty()) {
      auto has = [&](const std::string& t) { return core::text::to_lower(t).find(needle) != std::string::npos; };
      if (!has(r.AccountCardCode) && !has(r.AccountCardTxt) && !has(r.CurrencyTxt)) continue;
    }
    out.Rows.push_back(std::move(r));
  }
  out.Summary = nlohmann::json{{"rowCount", out.Rows.size()}, {"from", range.FromText}, {"to", range.ToText}};
  return out;
}

}  // namespace qorvan::ledger
