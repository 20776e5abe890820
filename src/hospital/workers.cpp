/*
 * Runs recurring jobs, each ticker on its own thread: start launches loop, which alternates
 * between waitFor and runOnce. The job itself runs wherever the shared background tasks put it,
 * while the ticker thread blocks on a promise. The shared stop_ context ends the loops, which look
 * at it only while waiting between runs.
 */
#include "hospital/workers.hpp"

#include <future>

#include "core/log.hpp"
#include "hospital/clock_reading.hpp"
#include "hospital/night_accrual.hpp"
#include "hospital/notify_outbox.hpp"
#include "hospital/reminders.hpp"

namespace qorvan::hospital {
namespace {

namespace chr = std::chrono;

// Fulfils the ticker's wait however the run ends, also when it is dropped.
struct RunDone {
  std::shared_ptr<std::promise<void>> done;
  ~RunDone() {
    try {
      done->set_value();
    } catch (const std::future_error&) {
      // already given
    }
  }
};

}  // namespace

BackgroundWorkers::BackgroundWorkers(handler::BackgroundTasks& tasks, std::shared_ptr<db::Database> db,
                                     core::Context stop, core::Clock& clock)
    : tasks_(tasks), db_(std::move(db)), stop_(std::move(stop)), clock_(clock) {}

BackgroundWorkers::~BackgroundWorkers() {
  // Cancelling has to come before joining: a loop returns only once stop_ is done, so join alone
  // would block.
  stop_.cancel();
  join();
}

void BackgroundWorkers::start(Ticker ticker) {
  if (!db_) return;
  threads_.emplace_back([this, ticker = std::move(ticker)] { loop(ticker); });
}

void BackgroundWorkers::join() {
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

bool BackgroundWorkers::waitFor(chr::steady_clock::duration d) {
  // The result is true when the loop must end. A clock other than the system one sleeps through
  // the whole wait, so stop is checked on both sides of it.
  if (&clock_ == &core::systemClock()) return stop_.wait_for(d);
  if (stop_.done()) return true;
  clock_.sleepFor(chr::duration_cast<chr::milliseconds>(d));
  return stop_.done();
}

void BackgroundWorkers::runOnce(const Ticker& ticker) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  {
    // This scope drops the local reference before the wait. If it stayed alive, RunDone would not
    // be destroyed and finished would never become ready.
    auto fulfil = std::make_shared<RunDone>();
    fulfil->done = done;
    tasks_.start(ticker.deadline, [run = ticker.run, db = db_, &clock = clock_, fulfil](const core::Context& ctx) {
      run(ctx, db, clock);
    });
  }
  finished.wait();
}

void BackgroundWorkers::loop(const Ticker& ticker) {
  const auto began = clock_.now();
  runOnce(ticker);
  int64_t tick = 1;
  for (;;) {
    const auto due = began + ticker.interval * tick;
    const auto left = due - clock_.now();
    if (waitFor(left.count() > 0 ? left : chr::steady_clock::duration::zero())) return;
    if (ticker.actsAt(localReading(clock_).hour)) runOnce(ticker);
    // Ticks that fell due during the run are dropped.
    const int64_t passed = (clock_.now() - began) / ticker.interval;
    // Due times count from began, so run length causes no drift. With a 45 s interval, a run for
    // tick 1 ending at 100 s gives passed 2 and tick 3, due at 135 s; the tick at 90 s is skipped.
    tick = std::max(tick + 1, passed + 1);
  }
}

Ticker nightAccrualTicker() {
  return {"nightAccrual", chr::hours(1), chr::seconds(120), [](int hour) { return hour <= 1; }, runNightAccrual};
}

Ticker notifyOutboxTicker() {
  return {"notifyOutbox", chr::seconds(45), chr::seconds(60), [](int) { return true; }, runNotifyOutbox};
}

Ticker installmentDueTicker() {
  return {"installmentNotify", chr::hours(1), chr::seconds(60), [](int hour) { return hour >= 7 && hour <= 10; },
          runInstallmentDueNotify};
}

Ticker appointmentReminderTicker() {
  return {"appointmentReminders", chr::hours(2), chr::seconds(60), [](int hour) { return hour >= 7 && hour <= 20; },
          runAppointmentReminders};
}

std::unique_ptr<BackgroundWorkers> StartBackgroundWorkers(handler::BackgroundTasks& tasks,
                                                          const std::shared_ptr<db::Database>& db,
                                                          const core::Context& stop) {
  auto w = std::make_unique<BackgroundWorkers>(tasks, db, stop);
  w->start(nightAccrualTicker());
  w->start(notifyOutboxTicker());
  w->start(installmentDueTicker());
  w->start(appointmentReminderTicker());
  return w;
}

}  // namespace qorvan::hospital
