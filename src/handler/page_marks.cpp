#include "handler/page_marks.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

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

size_t pageMarksKept() {
  Store& s = store();
  std::lock_guard lk(s.mu);
  size_t n = 0;
  for (const auto& [handle, lists] : s.byHandle)
    for (const auto& [name, l] : lists) n += l.byAt.size();
  return n;
}

}  // namespace qorvan::handler
