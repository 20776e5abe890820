#pragma once
// Whole replies kept in memory per database, for lists that answer every row
// they hold. A reply is kept with the mark read in the snapshot that built
// it (counts of changes that writers of every process move in their own
// transactions) and is answered again only while a later snapshot reads the
// same mark: the mark is the guard, the memory only saves the building.
// Bounded in bytes; the least recently answered go first.
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace qorvan::handler {

class KeptReplies {
 public:
  explicit KeptReplies(std::size_t maxBytes = std::size_t{64} << 20) : maxBytes_(maxBytes) {}
  KeptReplies(const KeptReplies&) = delete;
  KeptReplies& operator=(const KeptReplies&) = delete;

  // The reply kept for the key when it was built under this very mark.
  std::shared_ptr<const std::string> find(const std::string& database, const std::string& key, const std::string& mark);
  // Keeps reply in place of what the key held; one above the bound is not kept.
  void keep(const std::string& database, const std::string& key, const std::string& mark,
            std::shared_ptr<const std::string> reply);
  // Every reply of the database: its counts may have started again.
  void forget(const std::string& database);
  std::size_t bytes() const;

 private:
  struct Kept {
    std::string mark;
    std::shared_ptr<const std::string> reply;
    std::size_t bytes = 0;
    std::list<std::pair<std::string, std::string>>::iterator used;
  };
  using Key = std::pair<std::string, std::string>;
  void dropLocked(std::map<Key, Kept>::iterator it);

  mutable std::mutex mu_;
  std::size_t maxBytes_;
  std::size_t bytes_ = 0;
  std::map<Key, Kept> kept_;
  std::list<Key> used_;  // the most recently answered first
};

}  // namespace qorvan::handler
