#include "core/keyed_lock.hpp"

#include <map>
#include <tuple>

namespace qorvan::core {

std::shared_ptr<std::mutex> keyedMutex(std::string_view database, std::string_view kind, int64_t id) {
  static std::mutex guard;
  static std::map<std::tuple<std::string, std::string, int64_t>, std::weak_ptr<std::mutex>> locks;
  std::lock_guard<std::mutex> g(guard);
  // Keys no one holds any more are let go now and then.
  if (locks.size() > 1024) std::erase_if(locks, [](const auto& e) { return e.second.expired(); });
  auto& slot = locks[{std::string(database), std::string(kind), id}];
  auto m = slot.lock();
  if (!m) {
    m = std::make_shared<std::mutex>();
    slot = m;
  }
  return m;
}

KeyedLock::KeyedLock(std::string_view database, std::string_view kind, int64_t id)
    : m_(keyedMutex(database, kind, id)), held_(*m_) {}

KeyedLock::~KeyedLock() {
  // The guard lets go before the shared mutex it names.
  if (held_.owns_lock()) held_.unlock();
}

}  // namespace qorvan::core
