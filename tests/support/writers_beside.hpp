#pragma once
// Concurrent writers for tests of kept counts: each writer runs rounds of
// one transaction, committed, or rolled back one time in four and when a
// step fails on a row another writer holds; a settle runs beside them in a
// loop until they end, and the test's own reads run meanwhile.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "db/database.hpp"

namespace qorvan::testsupport {

struct WritersBeside {
  int writers = 5, rounds = 30;
  unsigned seed = 1;
  // The steps of one round of writer w in its transaction.
  std::function<void(db::Tx& tx, std::mt19937& rng, int w, int round)> round;
  std::function<void()> settle;     // its failures are the writers' doing
  std::function<void()> meanwhile;  // while they write
};

inline void runWritersBeside(const std::shared_ptr<db::Database>& db, const WritersBeside& run) {
  const core::Context bg = core::Context::background();
  std::atomic<bool> writing{true};
  std::vector<std::thread> writers;
  for (int w = 0; w < run.writers; ++w) {
    writers.emplace_back([&, w] {
      std::mt19937 rng(run.seed + static_cast<unsigned>(w));
      for (int round = 0; round < run.rounds; ++round) {
        db::Tx tx = db->begin(bg);
        try {
          run.round(tx, rng, w, round);
          if (rng() % 4 == 0) tx.rollback();
          else tx.commit();
        } catch (const core::Error&) {
          tx.rollback();  // a row another writer holds
        }
      }
    });
  }
  std::thread settler([&] {
    while (writing) {
      try {
        run.settle();
      } catch (const core::Error&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  if (run.meanwhile) run.meanwhile();
  for (auto& t : writers) t.join();
  writing = false;
  settler.join();
}

}  // namespace qorvan::testsupport
