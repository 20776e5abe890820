#include "core/keyed_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using qorvan::core::KeyedLock;
using qorvan::core::keyedMutex;

// Writers of one key run one at a time; other keys are not held up.
TEST(KeyedLock, SerialisesOneKeyOnly) {
  std::atomic<int> inside{0}, most{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      for (int r = 0; r < 50; ++r) {
        KeyedLock held("db", "booking", 7);
        const int now = ++inside;
        most = std::max(most.load(), now);
        std::this_thread::yield();
        --inside;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(most.load(), 1);

  KeyedLock a("db", "booking", 7);
  struct Case {
    const char *database, *kind;
    int64_t id;
  } others[] = {{"db", "booking", 8}, {"db", "episode", 7}, {"other", "booking", 7}};
  for (const auto& c : others) {
    auto m = keyedMutex(c.database, c.kind, c.id);
    EXPECT_TRUE(m->try_lock()) << c.database << " " << c.kind << " " << c.id;
    m->unlock();
  }
  EXPECT_FALSE(keyedMutex("db", "booking", 7)->try_lock());
}

// A key nobody holds is let go, so many one-off keys do not pile up.
TEST(KeyedLock, ReleasedKeysAreReused) {
  for (int64_t i = 0; i < 5000; ++i) KeyedLock held("db", "once", i);
  std::weak_ptr<std::mutex> w = keyedMutex("db", "once", 1);
  EXPECT_TRUE(w.expired());
}
