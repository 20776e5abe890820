/*
 * Holds shared reply texts in a map sorted by database and key, with a list of the same keys in
 * order of use. Each map entry stores its place in the list, so a hit moves to the front and a
 * drop unlinks without a search. One mutex covers the map, the list and the byte total, which must
 * change together.
 */
#include "handler/kept_replies.hpp"

namespace qorvan::handler {
namespace {
// What an entry costs beyond its texts: the map node, the list node, the
// shared count.
constexpr std::size_t kEntryBytes = 256;
}  // namespace

std::shared_ptr<const std::string> KeptReplies::find(const std::string& database, const std::string& key,
                                                     const std::string& mark) {
  std::lock_guard lk(mu_);
  auto it = kept_.find({database, key});
  if (it == kept_.end() || it->second.mark != mark) return nullptr;
  used_.splice(used_.begin(), used_, it->second.used);
  return it->second.reply;
}

void KeptReplies::keep(const std::string& database, const std::string& key, const std::string& mark,
                       std::shared_ptr<const std::string> reply) {
  if (!reply) return;
  // The map and the list each hold a copy of both names: a 1000-byte reply with names of 4 and 6
  // and a mark of 10 costs 1000 + 8 + 12 + 10 + 256 = 1286.
  const std::size_t bytes = reply->size() + database.size() * 2 + key.size() * 2 + mark.size() + kEntryBytes;
  std::lock_guard lk(mu_);
  // The old entry goes before the size test, so a reply too large to keep still ends the one it
  // replaces.
  if (auto it = kept_.find({database, key}); it != kept_.end()) dropLocked(it);
  if (bytes > maxBytes_) return;
  while (bytes_ + bytes > maxBytes_ && !used_.empty()) dropLocked(kept_.find(used_.back()));
  used_.emplace_front(database, key);
  kept_.emplace(used_.front(), Kept{mark, std::move(reply), bytes, used_.begin()});
  bytes_ += bytes;
}

void KeptReplies::forget(const std::string& database) {
  std::lock_guard lk(mu_);
  // Keys sort by database first, so its entries are adjacent; it++ steps on before the drop
  // invalidates the iterator.
  for (auto it = kept_.lower_bound({database, std::string()}); it != kept_.end() && it->first.first == database;)
    dropLocked(it++);
}

std::size_t KeptReplies::bytes() const {
  std::lock_guard lk(mu_);
  return bytes_;
}

void KeptReplies::dropLocked(std::map<Key, Kept>::iterator it) {
  bytes_ -= it->second.bytes;
  used_.erase(it->second.used);
  kept_.erase(it);
}

}  // namespace qorvan::handler
