#pragma once
// A cancellable context with an optional deadline. Work that can block (a
// database statement, a wait for a pooled attachment) takes one and stops
// when it is done: the error text then contains "context deadline exceeded"
// or "context canceled".
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qorvan::core {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // Never ends (the request's own context, background work).
  static Context background();
  // Ends at now + d, or earlier when the parent ends.
  static Context with_timeout(const Context& parent, Clock::duration d);
  // Ends when cancel() is called, or when the parent ends.
  static Context with_cancel(const Context& parent);
  // A child that carries an opaque owner (the application the work runs
  // for); every context derived from it carries the same one.
  static Context with_owner(const Context& parent, const void* owner);

  // The nearest owner along the chain; nullptr without one.
  const void* owner() const;

  // The effective deadline (earliest along the chain), if any.
  std::optional<Clock::time_point> deadline() const;
  // Whether the context has ended, by cancel or by deadline.
  bool done() const;
  // "" while live; "context deadline exceeded" or "context canceled" after.
  std::string err() const;
  // Throws core::Error(err()) when done.
  void check() const;
  void cancel() const;
  // Waits until done or until d has passed; returns done().
  bool wait_for(Clock::duration d) const;
  // Calls fn once when the context ends (at once when it already has).
  // Returns an id for remove_callback. Deadlines fire through a shared timer.
  uint64_t on_done(std::function<void()> fn) const;
  void remove_callback(uint64_t id) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace qorvan::core
