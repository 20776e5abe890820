#include "handler/work.hpp"

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "core/text.hpp"
#include "db/error.hpp"
#include "db/lease_check.hpp"
#include "db/lease_check_internal.hpp"
#include "session/handler_db.hpp"
#include "session/session.hpp"
#include "handler/codes.hpp"

namespace qorvan::handler {

std::chrono::seconds timeoutOf(Timeout t) {
  switch (t) {
    case Timeout::Default:
      return std::chrono::seconds(30);
    case Timeout::Document:
      return std::chrono::seconds(50);
    case Timeout::Posting:
      return std::chrono::seconds(60);
    case Timeout::Report:
      return std::chrono::seconds(120);
    case Timeout::Long:
      return std::chrono::seconds(300);
  }
  return std::chrono::seconds(30);
}

namespace {

session::UserInfo requestUser(const http::Ctx& c) {
  const auto* rs = c.local<session::RequestSession>(session::kSessionLocal);
  return rs ? rs->view.User : session::UserInfo{};
}

}  // namespace

// The first requests of a fresh database make their tables while other
// attachments make theirs: the engine may answer a DDL or a seed with a
// lock or update conflict, or an object in use. Schema routines are safe
// to run again, so a conflict runs the routine again before it is answered.
void rerunOnSchemaConflict(const core::Context& ctx, const std::function<void()>& run) {
  constexpr int kAttempts = 5;
  for (int attempt = 1;; ++attempt) {
    try {
      run();
      return;
    } catch (const std::exception& e) {
      if (attempt >= kAttempts || !ctx.err().empty() || !(db::is_lock_conflict(e) || db::is_object_in_use(e))) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40 * attempt));
  }
}

Work::Work(http::Ctx& c, Timeout t, SessionDB which)
    : c_(c),
      app_(handler::app(c)),
      which_(which),
      db_(which == SessionDB::Files ? session::acquireSessionFilesDB(c) : session::acquireSessionDB(c)),
      ctx_(core::Context::with_timeout(withApp(c.context(), app_), timeoutOf(t))),
      user_(requestUser(c)) {
  // From here to the end of the Work its transactions on the handle share
  // one attachment (db/lease_check.hpp): the first takes it from the pool,
  // so a request that has begun never waits for the pool again, and never
  // holds one attachment while it waits for another.
  db::enterRequest();
}

Work::~Work() {
  // The work context ends before the handle goes back.
  ctx_.cancel();
  if (which_ == SessionDB::Files) session::releaseSessionFilesDB(db_);
  else session::releaseSessionDB(db_);
  db::leaveRequest();
}

void Work::ensure(const EnsureFn& fn) const {
  // Firebird makes new objects usable only after their own commit.
  if (inTx_) throw core::Error("schema ensure inside a transaction");
  const db::LazyOutsideRequestLease outside;
  if (fn) rerunOnSchemaConflict(ctx_, [&] { fn(ctx_, db_); });
}

void Work::ensureReferences(std::initializer_list<std::string_view> tables) const {
  if (inTx_) throw core::Error("schema ensure inside a transaction");
  const db::LazyOutsideRequestLease outside;
  rerunOnSchemaConflict(ctx_, [&] { ensureReferenceTables(app_.referenceEnsures, ctx_, db_, tables); });
}

int64_t pathID(const http::Ctx& c, std::string_view name) {
  auto id = core::text::parse_int64(c.param(name));
  if (!id || *id < 1) throw core::Error::refusal(codes::kInvalidIdText);
  return *id;
}

namespace {

template <typename J>
std::optional<int64_t> positiveInt(const J& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      auto u = v.template get<uint64_t>();
      if (u == 0 || u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<int64_t>(u);
    }
    auto n = v.template get<int64_t>();
    if (n <= 0) return std::nullopt;
    return n;
  }
  if (v.is_number_float()) {
    double d = v.template get<double>();
    if (!std::isfinite(d) || d < 1 || d >= 9223372036854775808.0) return std::nullopt;
    double t = std::trunc(d);
    if (t != d) return std::nullopt;
    return static_cast<int64_t>(t);
  }
  if (v.is_string()) {
    auto n = core::text::parse_int64(core::text::trim_space(v.template get_ref<const std::string&>()));
    if (n && *n > 0) return n;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int64_t> jsonNumberToPositiveInt(const nlohmann::json& v) { return positiveInt(v); }
std::optional<int64_t> jsonNumberToPositiveInt(const nlohmann::ordered_json& v) { return positiveInt(v); }

}  // namespace qorvan::handler
