#pragma once
// A process-wide mutex per (database, kind, id) for a write that spans
// several transactions (a document committed and posted on its own, then the
// record that points to it), so no row lock can cover the whole of it. The
// embedded engine serves one process, so a mutex in it is enough. Entries
// nobody holds are let go.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace qorvan::core {

class KeyedLock {
 public:
  // Waits for the lock of the key; released when the guard goes.
  KeyedLock(std::string_view database, std::string_view kind, int64_t id);
  KeyedLock(const KeyedLock&) = delete;
  KeyedLock& operator=(const KeyedLock&) = delete;
  KeyedLock(KeyedLock&&) = default;
  ~KeyedLock();

 private:
  std::shared_ptr<std::mutex> m_;
  std::unique_lock<std::mutex> held_;
};

// The mutex of the key, shared by every caller that holds it or waits for it.
std::shared_ptr<std::mutex> keyedMutex(std::string_view database, std::string_view kind, int64_t id);

}  // namespace qorvan::core
