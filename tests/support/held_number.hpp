#pragma once
// A request run while another writer holds a row uncommitted: what a
// numbered write meets when a concurrent writer took its number first.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "db/database.hpp"
#include "support/http_call.hpp"

namespace qorvan::testsupport {

struct HeldOutcome {
  Reply reply;
  bool waited = false;  // the request had not been answered when the holder ended
};

// Runs request() on a thread, ends holder after `hold` (commit or rollback)
// and answers the reply once the request is done.
inline HeldOutcome whileHolding(db::Tx& holder, bool commit, std::chrono::milliseconds hold,
                                const std::function<Reply()>& request) {
  HeldOutcome out;
  std::atomic<bool> answered{false};
  std::thread t([&] {
    out.reply = request();
    answered = true;
  });
  std::this_thread::sleep_for(hold);
  out.waited = !answered.load();
  if (commit) {
    holder.commit();
  } else {
    holder.rollback();
  }
  t.join();
  return out;
}

}  // namespace qorvan::testsupport
