#pragma once
// The server's four background tasks on its own database: night accrual,
// outbox sender, installment-due and appointment reminders. Each ticker is
// a thread of its own that runs once at start, then on its ticks (counted
// from the start, at the hours its task acts); each run goes to the
// application's background tasks with its own deadline, and the ticker waits
// for it, so ticks falling due meanwhile are dropped. At stop the tickers
// end after a run in progress and are joined, before the background tasks
// and the pools close.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "core/context.hpp"
#include "db/database.hpp"
#include "handler/background_tasks.hpp"

namespace qorvan::hospital {

using WorkerRun = std::function<void(const core::Context&, const std::shared_ptr<db::Database>&, const core::Clock&)>;

struct Ticker {
  std::string name;
  std::chrono::seconds interval;
  std::chrono::seconds deadline;
  // Whether a tick at this local hour runs (the start always does).
  std::function<bool(int hour)> actsAt;
  WorkerRun run;
};

class BackgroundWorkers {
 public:
  // clock: the machine's waits on stop; any other clock is waited on by its
  // own sleepFor (tests move their time there).
  BackgroundWorkers(handler::BackgroundTasks& tasks, std::shared_ptr<db::Database> db, core::Context stop,
                    core::Clock& clock = core::systemClock());
  BackgroundWorkers(const BackgroundWorkers&) = delete;
  BackgroundWorkers& operator=(const BackgroundWorkers&) = delete;
  ~BackgroundWorkers();

  void start(Ticker ticker);
  // Waits for every ticker to end (after stop).
  void join();

 private:
  void loop(const Ticker& ticker);
  bool waitFor(std::chrono::steady_clock::duration d);
  void runOnce(const Ticker& ticker);

  handler::BackgroundTasks& tasks_;
  std::shared_ptr<db::Database> db_;
  core::Context stop_;
  core::Clock& clock_;
  std::vector<std::thread> threads_;
};

// The tickers of the four tasks.
Ticker nightAccrualTicker();
Ticker notifyOutboxTicker();
Ticker installmentDueTicker();
Ticker appointmentReminderTicker();

// Starts the four, in that order. Nothing without a database.
std::unique_ptr<BackgroundWorkers> StartBackgroundWorkers(handler::BackgroundTasks& tasks,
                                                          const std::shared_ptr<db::Database>& db,
                                                          const core::Context& stop);

}  // namespace qorvan::hospital
