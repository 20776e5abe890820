#pragma once
// The handler skeleton. A Work holds what a handler needs for its database
// work and gives it back when it goes:
//
//   void GetThing(http::Ctx& c) {
//     handler::Work w(c);                      // session lease + 30 s context
//     w.ensure(ensureThingSchema);             // DDL, before any transaction
//     auto row = w.read([&](db::Tx& tx) { return loadThing(w.ctx(), tx, id); });
//     c.json(200, {{"status", "ok"}, {"data", row}});
//   }
//
// Every failure is thrown; the router's error handler (http::replyError)
// turns it into the reply, so a handler never writes an error reply itself.
#include <nlohmann/json.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json_body.hpp"
#include "db/database.hpp"
#include "handler/app.hpp"
#include "handler/module.hpp"
#include "http/request.hpp"
#include "session/user_info.hpp"
#include "handler/codes.hpp"

namespace qorvan::handler {

// The time-out classes of handler work.
enum class Timeout {
  Default,   // 30 s: reads, lists, look-ups, simple writes
  Document,  // 50 s: saving multi-line documents
  Posting,   // 60 s: posting and unposting, file transfer
  Report,    // 120 s: reports, backup and restore, first-run set-up
  Long,      // 300 s: permission reconciliation, PDFs
};
std::chrono::seconds timeoutOf(Timeout t);

// Which of the session's two databases a Work takes.
enum class SessionDB { Main, Files };

// Runs a schema routine, and again (a few times, a short pause between)
// while it fails with a lock or update conflict or an object in use: what
// the first requests of a fresh database meet from each other's DDL.
void rerunOnSchemaConflict(const core::Context& ctx, const std::function<void()>& run);

// fn(tx), then tx committed; what fn returns.
template <typename F>
decltype(auto) commitAfter(db::Tx& tx, F& fn) {
  if constexpr (std::is_void_v<std::invoke_result_t<F&, db::Tx&>>) {
    fn(tx);
    tx.commit();
  } else {
    auto result = fn(tx);
    tx.commit();
    return result;
  }
}

class Work {
 public:
  // Takes the session's main database from the application's pools (401
  // "session database unavailable — sign in again" without one, 500 when the
  // pool fails), or its files database (401 "invalid session" without a
  // session, 503 "filesDatabaseUnavailable" without one or when it cannot be
  // opened), and starts the timed context.
  explicit Work(http::Ctx& c, Timeout t = Timeout::Default, SessionDB which = SessionDB::Main);
  ~Work();
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;

  http::Ctx& http() const { return c_; }
  // The request's application: its session table, pools and settings.
  App& app() const { return app_; }
  const core::Context& ctx() const { return ctx_; }
  const std::shared_ptr<db::Database>& db() const { return db_; }
  // The request's copy of the signed-in user.
  const session::UserInfo& user() const { return user_; }
  // The session's branch; 0 without one.
  int64_t branch() const { return user_.BranchID.value_or(0); }

  // A schema routine, run on the handle before the transaction.
  void ensure(const EnsureFn& fn) const;
  // The application's plugged ensures of these checked tables, the same way.
  void ensureReferences(std::initializer_list<std::string_view> tables) const;

  // Begins a transaction, runs fn(tx), commits and returns fn's result; a
  // throw rolls back and goes on to the reply.
  template <typename F>
  decltype(auto) read(F&& fn) {
    return run(db::TxOptions::read_only(), fn);
  }
  template <typename F>
  decltype(auto) write(F&& fn) {
    return run(db::TxOptions::read_write(), fn);
  }
  // A write with other options (a lock time-out).
  template <typename F>
  decltype(auto) write(const db::TxOptions& options, F&& fn) {
    return run(options, fn);
  }

 private:
  template <typename F>
  decltype(auto) run(const db::TxOptions& options, F& fn) {
    db::Tx tx = db_->begin(ctx_, options);
    InTx mark(inTx_);
    return commitAfter(tx, fn);
  }
  struct InTx {
    explicit InTx(bool& f) : flag(f) { flag = true; }
    ~InTx() { flag = false; }
    bool& flag;
  };

  http::Ctx& c_;
  App& app_;
  SessionDB which_;
  std::shared_ptr<db::Database> db_;
  core::Context ctx_;
  session::UserInfo user_;
  bool inTx_ = false;
};

// The request body as a typed value: T::fromJSON(const nlohmann::json&)
// returns nothing for a body of the wrong shape. A body that is not JSON, or
// the wrong shape, is refused with 400 "invalid request body".
template <typename T>
T body(const http::Ctx& c) {
  std::optional<nlohmann::json> j = core::parseJsonBody(c.req().body);
  std::optional<T> v;
  if (j) v = T::fromJSON(*j);
  if (!v) throw core::Error::refusal(codes::kInvalidRequestBodyText);
  return std::move(*v);
}

// Runs fn; an error it throws is answered without technical detail (the
// message alone: its code, or the client message of its text).
template <typename F>
decltype(auto) withoutDetail(F&& fn) {
  try {
    return fn();
  } catch (const core::Error& e) {
    throw core::Error::brief(e);
  }
}

// The route parameter (":id") as an id above 0; otherwise 400 "invalid id".
int64_t pathID(const http::Ctx& c, std::string_view name = "id");

// A positive whole number from a decoded JSON value (number or text).
std::optional<int64_t> jsonNumberToPositiveInt(const nlohmann::json& v);
std::optional<int64_t> jsonNumberToPositiveInt(const nlohmann::ordered_json& v);

}  // namespace qorvan::handler
