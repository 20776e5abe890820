/*
 * Keeps one process-wide table of start times, keyed by kind and database, and queues work only
 * when no recent entry stands for its key. The entry is made before the task is queued and erased
 * when the task's function returns or throws.
 */
#include "handler/background_once.hpp"

#include <map>
#include <mutex>
#include <string>

#include "db/handle_identity.hpp"

namespace qorvan::handler {
namespace {

std::mutex runningMu;
std::map<std::string, std::chrono::steady_clock::time_point>& running() {
  static std::map<std::string, std::chrono::steady_clock::time_point> r;
  return r;
}

}  // namespace

void startOncePerDatabase(const core::Context& ctx, BackgroundTasks& tasks, const std::shared_ptr<db::Database>& db,
                          std::string_view kind, std::chrono::seconds timeout,
                          std::function<void(const core::Context&, const std::shared_ptr<db::Database>&)> fn) {
  if (!db) return;
  const std::string id = db::handleIdentity(ctx, db);
  if (id.empty()) return;
  // The line feed keeps the two parts apart, so that "ab" with "c" and "a" with "bc" do not share
  // a key.
  const std::string key = std::string(kind) + "\n" + id;
  {
    std::lock_guard g(runningMu);
    const auto now = std::chrono::steady_clock::now();
    auto it = running().find(key);
    // A run that never started (its pool stopped first) lets the next one
    // start after its time-out.
    if (it != running().end() && now - it->second < timeout) return;
    // With a time-out of 60 seconds an entry 59 seconds old blocks a start, and one of 60 is
    // overwritten here.
    running()[key] = now;
  }
  tasks.start(timeout, [db, key, fn = std::move(fn)](const core::Context& tctx) {
    struct Done {
      const std::string& key;
      ~Done() {
        std::lock_guard g(runningMu);
        running().erase(key);
      }
    } done{key};
    fn(tctx, db);
  });
}

}  // namespace qorvan::handler
