#include "handler/page_marks.hpp"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "core/error.hpp"
#include "core/log.hpp"
#include "handler/background_once.hpp"

namespace qorvan::handler {
namespace {

// Bounds on what one handle keeps: a list beyond them walks as before.
constexpr size_t kListsPerHandle = 256;
constexpr size_t kMarksPerList = 8192;

struct ListMarks {
  int64_t changes = 0;
  std::map<int64_t, PageMark> byAt;
};

struct Store {
  std::mutex mu;
  std::map<std::weak_ptr<const void>, std::unordered_map<std::string, ListMarks>,
           std::owner_less<std::weak_ptr<const void>>>
      byHandle;
};

Store& store() {
  static Store* s = new Store();
  return *s;
}

}  // namespace

std::optional<PageMark> nearestPageMark(const db::Tx& tx, const std::string& list, int64_t changes, int64_t offset) {
  Store& s = store();
  std::lock_guard lk(s.mu);
  auto h = s.byHandle.find(tx.handle_token());
  if (h == s.byHandle.end()) return std::nullopt;
  auto l = h->second.find(list);
  if (l == h->second.end() || l->second.changes != changes) return std::nullopt;
  auto it = l->second.byAt.upper_bound(offset);
  if (it == l->second.byAt.begin()) return std::nullopt;
  return std::prev(it)->second;
}

void keepPageMarks(const db::Tx& tx, const std::string& list, int64_t changes, std::vector<PageMark> marks) {
  if (marks.empty()) return;
  const std::weak_ptr<const void> handle = tx.handle_token();
  if (handle.expired()) return;
  Store& s = store();
  std::lock_guard lk(s.mu);
  for (auto i = s.byHandle.begin(); i != s.byHandle.end();) {
    if (i->first.expired()) i = s.byHandle.erase(i);
    else ++i;
  }
  auto& lists = s.byHandle[handle];
  auto l = lists.find(list);
  if (l == lists.end()) {
    if (lists.size() >= kListsPerHandle) lists.clear();
    l = lists.emplace(list, ListMarks{.changes = changes}).first;
  } else if (l->second.changes != changes) {
    if (changes < l->second.changes) return;  // an older snapshot's
    l->second = ListMarks{.changes = changes};
  }
  for (PageMark& m : marks) {
    if (l->second.byAt.size() >= kMarksPerList) break;
    const int64_t at = m.at;
    l->second.byAt.insert_or_assign(at, std::move(m));
  }
}

namespace {

// The farthest a request walks from its mark; farther, it reads as before
// and leaves the walk that keeps the marks to the background.
constexpr int64_t kRunMarkNear = 4 * kPageMarkEvery;

std::string_view trimmedRight(const std::string& s) {
  std::string_view v(s);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  return v;
}

// Whether the database sorts a and b as one key (texts pad with spaces).
bool sameKey(const db::Value& a, const db::Value& b) {
  using K = db::Value::Kind;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case K::Null:
      return true;
    case K::Text:
      return trimmedRight(a.text()) == trimmedRight(b.text());
    case K::Double:
      return a.as_double() == b.as_double();
    case K::Date:
    case K::Timestamp:
      return a.time() == b.time();
    default:
      return a.as_int64() == b.as_int64();
  }
}

}  // namespace

bool samePageMarkKey(const db::Value& a, const db::Value& b) { return sameKey(a, b); }

std::string pageMarkKeyText(const std::vector<db::Value>& values) {
  using K = db::Value::Kind;
  std::string out;
  for (const db::Value& v : values) {
    out += fmt::format("\x1f{}:", static_cast<int>(v.kind()));
    switch (v.kind()) {
      case K::Null:
        break;
      case K::Text:
        out += v.text();
        break;
      case K::Double:
        out += fmt::format("{}", v.as_double());
        break;
      case K::Date:
      case K::Timestamp: {
        const core::CivilTime& t = v.time();
        out += fmt::format("{}-{}-{} {}:{}:{}.{}", t.year, t.month, t.day, t.hour, t.minute, t.second, t.nanos);
        break;
      }
      default:
        out += fmt::format("{}", v.as_int64());
    }
  }
  return out;
}

std::optional<std::vector<int64_t>> runMarkedPageIds(const core::Context& ctx, db::Tx& tx, const RunMarkedList& l,
                                                     int64_t skip, int64_t take, RunMarksAsk& ask) {
  std::optional<int64_t> changes = 0;
  for (const KeptCount* k : l.changes) {
    bool due = false;
    const std::optional<int64_t> n = keptCountTx(ctx, db::Querier(tx), *k, {}, &due);
    if (due) ask.due.push_back(k);
    if (!n) return std::nullopt;
    *changes += *n;
  }
  const std::optional<PageMark> mark = nearestPageMark(tx, l.list, *changes, skip);
  if (!ask.walkFar && (!mark || skip - mark->at > kRunMarkNear)) {
    // A list walked past the page keeps no mark nearer (a long run of one
    // key, ascending the rows of no key first): walking it again would
    // keep none, and the mark it has is still nearer than the first row.
    const std::optional<PageMark> last = nearestPageMark(tx, l.list, *changes, INT64_MAX);
    if (!last || last->at < skip) {
      if (skip > kRunMarkNear) ask.walk = l;  // nearer, the first row is as near as a mark
      return std::nullopt;
    }
    if (!mark) return std::nullopt;
  }
  // at: the position of the next row read. From a key's run on, the rows
  // are those of keys from it (desc: then those of no key, last, whose
  // marks hold where they start); from the first row, every row. The rows
  // of the mark's run before it are the engine's to skip.
  int64_t at = mark ? mark->at : 0;
  int64_t runStart = mark ? mark->runAt : 0;
  std::optional<db::Value> runKey;
  if (mark) runKey = mark->key;
  bool nulls = mark && mark->key.is_null();
  int64_t nullStart = runStart;
  bool bounded = mark && !nulls;
  const int64_t end = skip + take;
  std::vector<int64_t> ids;
  std::vector<PageMark> passed;
  const std::string bound = fmt::format(" AND {} {} ?", l.key, l.desc ? "<=" : ">=");
  const std::string none = fmt::format(" AND {} IS NULL", l.key);
  while (at < end) {
    // One statement to the end: from a bound each statement reads its key's
    // run again from its start, a run longer than a chunk more than once.
    const int64_t n = std::min(int64_t{INT32_MAX}, end - at);
    std::vector<db::Value> args{n, nulls ? at - nullStart : bounded ? at - runStart : at};
    args.insert(args.end(), l.params.begin(), l.params.end());
    if (bounded && !nulls) args.push_back(*runKey);
    int64_t read = 0;
    for (auto r = tx.query(ctx,
                           l.select +
                               (nulls     ? none
                                : bounded ? bound
                                          : std::string()) +
                               l.order,
                           args);
         r.next(); ++read, ++at) {
      db::Value key = r.get(0);
      const int64_t id = r.get_int64(1);
      if (!runKey || !sameKey(key, *runKey)) {
        runKey = key;
        runStart = at;
      }
      if (at >= skip) ids.push_back(id);
      // Ascending, the rows of no key come first: a mark among them is none.
      if (at > 0 && at % kPageMarkEvery == 0 && (l.desc || !key.is_null())) {
        passed.push_back({.at = at, .key = std::move(key), .id = id, .runAt = runStart});
        // A walk hands its marks out as it goes: pages asked meanwhile
        // read from them.
        if (ask.walkFar && passed.size() >= 16) keepPageMarks(tx, l.list, *changes, std::exchange(passed, {}));
      }
    }
    if (read < n) {
      // A bound passes over the keyless rows that come last descending.
      if (l.desc && bounded && !nulls) {
        nulls = true;
        nullStart = at;
        continue;
      }
      break;
    }
    if (!nulls && l.desc && runKey && runKey->is_null()) {
      nulls = true;
      nullStart = runStart;
    }
    if (!nulls) bounded = runKey && !runKey->is_null();
  }
  keepPageMarks(tx, l.list, *changes, std::move(passed));
  return ids;
}

void runMarksAskedLater(const core::Context& ctx, BackgroundTasks& tasks, const std::shared_ptr<db::Database>& db,
                        const RunMarksAsk& ask) {
  for (const KeptCount* k : ask.due) settleKeptCountLater(ctx, tasks, db, *k);
  if (!ask.walk) return;
  startOncePerDatabase(ctx, tasks, db, "run page marks " + ask.walk->list, std::chrono::minutes(5),
                       [l = *ask.walk](const core::Context& bctx, const std::shared_ptr<db::Database>& d) {
                         try {
                           db::Tx tx = d->begin(bctx, db::TxOptions::snapshot_read_only());
                           RunMarksAsk far{.walkFar = true};
                           // A page past the end: the walk ends with the list.
                           runMarkedPageIds(bctx, tx, l, int64_t{1} << 40, 1, far);
                           tx.commit();
                         } catch (const core::Error& e) {
                           core::log_warn("page marks: not kept, later: {}", e.what());
                         }
                       });
}

size_t pageMarksKept() {
  Store& s = store();
  std::lock_guard lk(s.mu);
  size_t n = 0;
  for (const auto& [handle, lists] : s.byHandle)
    for (const auto& [name, l] : lists) n += l.byAt.size();
  return n;
}

void forgetPageMarks() {
  Store& s = store();
  std::lock_guard lk(s.mu);
  s.byHandle.clear();
}

}  // namespace qorvan::handler
