/*
 * Runs a connection pool and transactions over Firebird's client interface. Database::begin leases
 * an attachment and starts or reuses a transaction on it; Tx::State::finish ends the transaction
 * and gives the attachment back to the thread's request, a waiting caller or the idle list, or has
 * it closed. Impl::mu guards the pool's lists and counters, while attaching, detaching and freeing
 * statements happen with it released. A rising stmt_epoch tells attachments that their cached
 * statements are stale. A thread inside a request keeps its attachment between transactions, and
 * EngineTurn keeps schema-changing commits apart from other calls that take a turn.
 */
#include "db/database.hpp"
#include "db/thread_write_count.hpp"
#include "db/engine.hpp"

#include <fmt/format.h>
#include <ibase.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/text.hpp"
#include "core/dsn.hpp"
#include "core/env.hpp"
#include "db/fb_internal.hpp"
#include "db/lease_check.hpp"
#include "db/lease_check_internal.hpp"
#include "db/schema_cache.hpp"
#include "db/schema_events.hpp"

namespace qorvan::db {
namespace {

// Firebird's embedded engine keeps its lock files in FIREBIRD_LOCK, by
// default /tmp/firebird, which the Debian packages own as the firebird user
// with mode 0770. A user who cannot write there (not root, not in that group)
// gets a private folder instead. The client library reads the variable with
// getenv, so this is the one place besides core::env that calls setenv: once,
// from a static initialiser (before main, before any thread), and only when
// the variable is unset. core::env's copy is updated alongside.
void init_lock_dir() {
  if (core::env::lookup("FIREBIRD_LOCK")) return;
  if (::access("/tmp/firebird", W_OK | X_OK) == 0) return;
  const uid_t uid = ::geteuid();
  if (uid == 0) return;
  std::string dir = fmt::format("/tmp/qorvan-firebird-{}", uid);
  // A folder left by an earlier process of the same user gives EEXIST; it is used again if it
  // passes the check below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return;
  struct stat st {};
  // lstat does not follow a symbolic link, so a link under this name counts as not ours, as does a
  // folder that group or others may enter.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0) {
    // Not ours: take a fresh folder.
    char tmpl[] = "/tmp/qorvan-firebird-XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    dir = tmpl;
  }
  ::setenv("FIREBIRD_LOCK", dir.c_str(), 0);
  core::env::set("FIREBIRD_LOCK", dir);
}

// Runs init_lock_dir once, whichever comes first: the static initialiser below or a call of
// master() from another static initialiser.
void init_once() {
  static std::once_flag once;
  std::call_once(once, init_lock_dir);
}

[[maybe_unused]] const bool kInitAtStart = (init_once(), true);

// One shared object, so the callers that find the pool closed throw the same text.
const core::Error& closed_error() {
  static const core::Error e("database is closed");
  return e;
}

std::string_view trim(std::string_view s) { return core::text::trim_ascii(s); }

// Builds a Firebird parameter block: a version byte, then entries of tag, length and value. The
// bytes in b go to attachDatabase or createDatabase as they are.
struct Dpb {
  std::vector<unsigned char> b{isc_dpb_version1};
  void str(unsigned char tag, std::string_view s, const char* what) {
    // The length is stored in one byte, so a longer value would wrap and shift the entries after
    // it.
    if (s.size() > 255) throw core::errorf("database {} is longer than 255 bytes", what);
    b.push_back(tag);
    b.push_back(static_cast<unsigned char>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  }
  // Writes a four-byte integer, lowest byte first: 16384 (0x4000) becomes 00 40 00 00 after the
  // length byte 4.
  void num(unsigned char tag, int32_t v) {
    b.push_back(tag);
    b.push_back(4);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff));
  }
};

// Embedded opens in this process only, never through a server.
constexpr std::string_view kEmbeddedConfig = "Providers=Engine12";

Dpb login_dpb(const std::string& user, const std::string& password, bool embedded) {
  Dpb d;
  d.str(isc_dpb_user_name, user, "user");
  // An embedded login may come without a password; the entry is then left out instead of sent
  // empty. Database::open has already refused an empty one for a server.
  if (!password.empty()) d.str(isc_dpb_password, password, "password");
  d.str(isc_dpb_lc_ctype, "UTF8", "character set");
  if (embedded) d.str(isc_dpb_config, kEmbeddedConfig, "configuration");
  return d;
}

// Returns either one of the static blocks or scratch filled for this call, so scratch must live as
// long as the result is used. The static blocks fail at once on a lock conflict (nowait); a
// positive timeout waits that many seconds.
const std::vector<unsigned char>& tpb_for(const TxOptions& o, std::vector<unsigned char>& scratch) {
  static const std::vector<unsigned char> write{isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                                                isc_tpb_rec_version, isc_tpb_nowait};
  static const std::vector<unsigned char> read{isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                               isc_tpb_rec_version, isc_tpb_nowait};
  static const std::vector<unsigned char> snapshot{isc_tpb_version3, isc_tpb_read, isc_tpb_concurrency, isc_tpb_nowait};
  static const std::vector<unsigned char> snapshotWrite{isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency,
                                                        isc_tpb_nowait};
  if (o.snapshot && o.lock_timeout_seconds <= 0) return o.writable ? snapshotWrite : snapshot;
  if (o.lock_timeout_seconds <= 0) return o.writable ? write : read;
  scratch = {isc_tpb_version3,
             static_cast<unsigned char>(o.writable ? isc_tpb_write : isc_tpb_read),
             isc_tpb_read_committed,
             isc_tpb_rec_version,
             isc_tpb_wait,
             isc_tpb_lock_timeout,
             4};
  uint32_t v = static_cast<uint32_t>(o.lock_timeout_seconds);
  // The timeout goes in lowest byte first, matching the length 4 above: 10 seconds becomes 0a 00
  // 00 00.
  for (int i = 0; i < 4; ++i) scratch.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xff));
  return scratch;
}

bool has_broken_code(const DbError& e) {
  for (int64_t c : e.codes())
    if (is_broken_code(c)) return true;
  return false;
}

}  // namespace

// ---- Firebird entry points -------------------------------------------------

fb::IMaster* master() {
  // The lock folder must be settled before the client library is first asked for anything, as the
  // library takes FIREBIRD_LOCK from the environment. The static local makes the first call do
  // both, in that order, for concurrent callers too.
  static fb::IMaster* m = [] {
    init_once();
    return fb::fb_get_master_interface();
  }();
  return m;
}

fb::IProvider* provider() {
  static fb::IProvider* p = master()->getDispatcher();  // kept for the process
  return p;
}

// Copies a status into a DbError that owns its data, so the status may be reset or its attachment
// closed afterwards. The vector is a list of tagged values up to isc_arg_end: error codes and
// their text arguments are collected apart, each in the order they come.
DbError status_error(fb::IStatus* st) {
  const intptr_t* v = st->getErrors();
  std::vector<int64_t> codes;
  std::vector<std::string> args;
  for (const intptr_t* p = v; *p != isc_arg_end;) {
    intptr_t kind = *p++;
    if (kind == isc_arg_gds) {
      codes.push_back(*p++);
    } else if (kind == isc_arg_string || kind == isc_arg_interpreted) {
      const char* a = reinterpret_cast<const char*>(*p++);
      args.emplace_back(a ? a : "");
    } else if (kind == isc_arg_cstring) {
      // A counted string takes two slots after its tag, the length and the pointer; the other
      // kinds take one. Skipping the wrong number would read a value as the next tag.
      const auto n = static_cast<size_t>(p[0]);
      const char* a = reinterpret_cast<const char*>(p[1]);
      args.emplace_back(a ? std::string(a, n) : std::string());
      p += 2;
    } else {
      ++p;
    }
  }
  std::string text;
  const ISC_STATUS* pv = reinterpret_cast<const ISC_STATUS*>(v);
  char buf[1024];
  // fb_interpret moves pv on by one message per call and returns 0 at the end, so the text gets
  // one line per message.
  while (fb_interpret(buf, sizeof buf, &pv) > 0) {
    if (!text.empty()) text.push_back('\n');
    text.append(buf);
  }
  if (text.empty()) text = "unknown Firebird error";
  int sqlcode = static_cast<int>(isc_sqlcode(reinterpret_cast<const ISC_STATUS*>(v)));
  return DbError(std::move(text), std::move(codes), sqlcode, std::move(args));
}

namespace {

// Ends a Firebird object by end (free, commit) while its attachment holds;
// else, or when that fails, only the client's handle is released. The
// pointer is left null.
template <typename T, typename End>
void endOrRelease(T*& p, bool attachment_ok, End&& end) {
  if (!p) return;
  if (attachment_ok) {
    Status s;
    end(p, &s.w);
    // A successful free or commit has already given up the client's handle; releasing it as well
    // would drop it twice.
    if (s.failed()) p->release();
  } else {
    p->release();
  }
  p = nullptr;
}

}  // namespace

namespace {

// The engine's turns (EngineTurn): readers in calls, a change running, and
// changes that have waited long enough to hold back new transactions.
struct EngineTurns {
  std::mutex mu;
  std::condition_variable cv;
  int sharing = 0;
  bool alone = false;
  int pressing = 0;
};
EngineTurns& engineTurns() {
  static EngineTurns t;
  return t;
}
// The turn this thread holds: 0 none, 1 shared, 2 alone. It lets a nested EngineTurn see that an
// outer one already covers it.
thread_local int t_engineTurn = 0;
constexpr auto kChangeWaitsPolitely = std::chrono::milliseconds(200);

// A caller that begins a transaction also waits while a change is pressing; other shared callers
// do not, so that transactions already running can finish and let the change in.
void takeShared(bool beginning) {
  EngineTurns& g = engineTurns();
  std::unique_lock lk(g.mu);
  g.cv.wait(lk, [&] { return !g.alone && (!beginning || g.pressing == 0); });
  ++g.sharing;
}

void takeAlone() {
  EngineTurns& g = engineTurns();
  std::unique_lock lk(g.mu);
  const auto free = [&] { return !g.alone && g.sharing == 0; };
  // For the first 200 ms the change waits without holding anyone back. After that it counts as
  // pressing, which stops new transactions; otherwise a steady flow of them could keep sharing
  // above 0 for good.
  if (!g.cv.wait_for(lk, kChangeWaitsPolitely, free)) {
    ++g.pressing;
    g.cv.wait(lk, free);
    --g.pressing;
    // The lock is held until alone is set, so threads woken here see it and wait on.
    g.cv.notify_all();
  }
  g.alone = true;
}

void giveBack(int taken) {
  EngineTurns& g = engineTurns();
  {
    std::lock_guard lk(g.mu);
    if (taken == 2) g.alone = false;
    if (taken == 1) --g.sharing;
  }
  // The condition variable serves waiters with different conditions, so all are woken and test
  // their own.
  g.cv.notify_all();
}

}  // namespace

// A thread that already holds a turn takes no second one. Waiting for a turn alone while its own
// shared turn is counted would never end.
EngineTurn::EngineTurn(Kind kind) {
  if (t_engineTurn != 0) return;
  if (kind == Kind::Alone) {
    takeAlone();
    taken_ = 2;
  } else {
    takeShared(kind == Kind::Begin);
    taken_ = 1;
  }
  t_engineTurn = taken_;
}

EngineTurn::~EngineTurn() {
  if (taken_ == 0) return;
  giveBack(taken_);
  t_engineTurn = 0;
}

// Turns a shared turn into one held alone. The shared one is given back first, because takeAlone
// waits for sharing to reach 0; other threads may run in between, so nothing seen before the call
// may be relied on after it. A nested turn, which took nothing, is left as it is.
void EngineTurn::alone() {
  if (taken_ != 1) return;
  giveBack(1);
  takeAlone();
  taken_ = 2;
  t_engineTurn = 2;
}

// Frees the server's statement if the attachment still works, then drops the metadata references.
// The pointers end up null, so a second call does nothing.
void Stmt::release(bool attachment_ok) {
  endOrRelease(st, attachment_ok, [](auto* p, auto* w) { p->free(w); });
  for (fb::IMessageMetadata** m : {&desc_in, &in_meta, &out_meta}) {
    if (*m) (*m)->release();
    *m = nullptr;
  }
}

// Call after an engine call that used status. A code that means a lost connection marks the
// attachment broken before the throw, which makes Impl::release close it instead of passing it on.
void Conn::check() {
  if (!status.failed()) return;
  DbError e = status_error(status.st);
  if (has_broken_code(e)) broken = true;
  throw e;
}

// Empties the statement cache with its index and byte count, which must change together. With
// end_read the kept read transaction ends too, after the statements.
void Conn::flush_statements(bool end_read) {
  index.clear();
  for (auto& s : lru) s->release(!broken);
  lru.clear();
  cached_bytes = 0;
  if (end_read) end_read_tra();
}

void Conn::end_read_tra() {
  endOrRelease(read_tra, !broken, [](auto* p, auto* w) { p->commit(w); });
}

// ---- Cancellation ----------------------------------------------------------

CancelScope::CancelScope(Conn& c, const core::Context& ctx) : c_(c), ctx_(ctx) {
  if (ctx.done()) throw core::Error(ctx.err());
  {
    std::lock_guard lk(c.cancel->mu);
    c.cancel->active = true;
    c.cancel->fired = false;
  }
  id_ = ctx.on_done([cs = c.cancel] {
    std::lock_guard lk(cs->mu);
    // The mutex settles a race with end(): either the callback sets fired first and end() cleans
    // up after it, or it finds active false and does nothing. Checking fired limits a scope to one
    // cancel.
    if (!cs->active || cs->fired) return;
    cs->fired = true;
    Status s;
    cs->att->cancelOperation(&s.w, fb_cancel_raise);
  });
}

// Returns whether a cancel was sent during the scope; a repeated call returns false. Its own
// Status leaves the operation's result in the attachment's status, so callers may end the scope
// first and check afterwards.
bool CancelScope::end() {
  if (ended_) return false;
  ended_ = true;
  ctx_.remove_callback(id_);
  bool fired;
  {
    std::lock_guard lk(c_.cancel->mu);
    c_.cancel->active = false;
    fired = c_.cancel->fired;
    c_.cancel->fired = false;
  }
  if (fired) {
    // A cancel that came after the operation finished would hit the next
    // one; disabling and enabling clears it.
    Status s;
    c_.att->cancelOperation(&s.w, fb_cancel_disable);
    s.reset();
    c_.att->cancelOperation(&s.w, fb_cancel_enable);
  }
  return fired;
}

CancelScope::~CancelScope() {
  try {
    end();
  } catch (...) {
  }
}

// Call from inside a catch block, since it rethrows the current exception. A DbError raised after
// ctx ended gets the context's reason in front, unless the text already holds it; codes and
// arguments stay, so tests on them still work. Other exceptions pass through unchanged.
void rethrow_with_context(const core::Context& ctx) {
  try {
    throw;
  } catch (const DbError& e) {
    if (ctx.done() && e.text().find(ctx.err()) == std::string::npos)
      throw DbError(ctx.err() + ": " + e.text(), e.codes(), e.sqlcode(), e.args());
    throw;
  }
}

// ---- The pool --------------------------------------------------------------

struct Waiter {
  std::shared_ptr<Database::Impl> impl;
  std::condition_variable cv;
  Conn* conn = nullptr;
  bool permit = false;
  bool ctx_ended = false;
};

Database::Impl::~Impl() { close(); }

// A max_idle of 0 means it was not set and stands for 2; a negative value means keep none.
// set_max_idle_conns stores -1 for 0 to keep the two apart.
int Database::Impl::max_idle_locked() const {
  if (max_idle == 0) return 2;
  if (max_idle < 0) return 0;
  return max_idle;
}

// Adds one place for each caller counted in away, within max_open: with max_idle unset, 3 away and
// max_open 4, it is min(2 + 3, 4) = 4.
int Database::Impl::keep_idle_locked() const {
  const int keep = max_idle_locked() + away;
  return max_open > 0 ? std::min(keep, max_open) : keep;
}

// Takes the surplus from the front of idle, where the attachments that came back longest ago
// stand. They leave num_open here, and the caller must close them once mu is released. A max_idle
// above max_open is lowered for good: 10 with max_open 5 becomes 5.
void Database::Impl::shed_idle_locked(std::vector<Conn*>& out) {
  if (max_open > 0 && max_idle_locked() > max_open) max_idle = max_open;
  const int keep = max_idle_locked();
  while (static_cast<int>(idle.size()) > keep) {
    out.push_back(idle.front());
    idle.erase(idle.begin());
    --num_open;
    ++max_idle_closed;
  }
}

// Hands free slots to waiters in order of arrival. The slot is counted for the waiter before it
// wakes, so a new caller cannot take it in between. The caller passes out to wake() after
// releasing mu.
void Database::Impl::grant_locked(Wake& out) {
  while (!waiters.empty() && (max_open <= 0 || num_open < max_open)) {
    std::shared_ptr<Waiter> w = std::move(waiters.front());
    waiters.pop_front();
    w->permit = true;
    ++num_open;
    out.push_back(std::move(w));
  }
}

void Database::Impl::wake(Wake& ws) {
  for (auto& w : ws) w->cv.notify_one();
  ws.clear();
}

// Expects that the caller has already counted the slot in num_open, and does not hold mu, as
// attaching can take long. The caller owns the returned Conn; on failure the unique_ptr deletes
// it.
Conn* Database::Impl::open_conn(const core::Context& ctx) {
  auto c = std::make_unique<Conn>();
  std::vector<unsigned char> extra;
  const std::vector<unsigned char>* d = &dpb;
  if (!is_embedded) {
    if (auto dl = ctx.deadline()) {
      // Rounded up and kept within 1 to 3600: 1.2 seconds left becomes 2, and a deadline already
      // past still gives 1. The entry goes into a copy, because dpb is shared by the pool's other
      // attachments.
      auto left = std::chrono::ceil<std::chrono::seconds>(*dl - Clock::now()).count();
      Dpb x;
      x.b = dpb;
      x.num(isc_dpb_connect_timeout, static_cast<int32_t>(std::clamp<int64_t>(left, 1, 3600)));
      extra = std::move(x.b);
      d = &extra;
    }
  }
  {
    const EngineTurn turn(EngineTurn::Kind::Shared);
    c->att = provider()->attachDatabase(&c->status.w, target.c_str(), static_cast<unsigned>(d->size()), d->data());
  }
  if (c->status.failed()) throw status_error(c->status.st);
  c->created = c->returned = Clock::now();
  c->epoch = stmt_epoch.load();
  c->cancel->att = c->att;
  return c.release();
}

// Expects a Conn that is in no list and no longer counted in num_open, and deletes it. Statements
// are freed before the detach, while the attachment they belong to still exists.
void Database::Impl::close_conn(Conn* c) {
  const EngineTurn turn(EngineTurn::Kind::Shared);
  c->flush_statements();
  if (c->att) {
    c->status.reset();
    c->att->detach(&c->status.w);
    if (c->status.failed()) c->att->release();
    c->att = nullptr;
  }
  delete c;
}

// Returns an attachment the caller must hand to release(). It tries an idle one unless fresh is
// set, then a free slot, and otherwise queues; each round starts from a new look at the pool.
Conn* Database::Impl::acquire(const core::Context& ctx, bool fresh) {
  // Opens on a slot already counted. If that fails the slot goes back and on to the next waiter,
  // who would otherwise sleep although there is room.
  auto open_reserved = [&]() -> Conn* {
    try {
      return open_conn(ctx);
    } catch (...) {
      Wake ws;
      {
        std::lock_guard lk(mu);
        --num_open;
        grant_locked(ws);
      }
      wake(ws);
      throw;
    }
  };
  auto ready = [&](Conn* c) {
    leases.fetch_add(1, std::memory_order_relaxed);
    // A schema change may have come while the attachment was idle or being handed over, so its
    // epoch is compared once more before use.
    if (c->epoch != stmt_epoch.load()) {
      c->flush_statements();
      c->epoch = stmt_epoch.load();
    }
    return c;
  };

  for (;;) {
    if (ctx.done()) throw core::Error(ctx.err());
    std::vector<Conn*> expired;
    Conn* got = nullptr;
    bool may_open = false;
    std::shared_ptr<Waiter> w;
    Wake ws;
    {
      std::lock_guard lk(mu);
      if (closed) throw closed_error();
      auto now = Clock::now();
      if (!fresh) {
        while (!idle.empty()) {
          // Taken from the back, the one returned last, so the others grow old at the front and
          // can be closed.
          Conn* c = idle.back();
          idle.pop_back();
          if (lifetime.count() > 0 && now - c->created >= lifetime) {
            --num_open;
            ++max_lifetime_closed;
            expired.push_back(c);
            continue;
          }
          got = c;
          break;
        }
      }
      if (!got) {
        // A free slot is taken directly only if nobody is queued; otherwise a newcomer would
        // overtake the waiters.
        if (waiters.empty() && (max_open <= 0 || num_open < max_open)) {
          ++num_open;
          may_open = true;
        } else {
          // Behind the callers already waiting, in arrival order.
          w = std::make_shared<Waiter>();
          w->impl = shared_from_this();
          waiters.push_back(w);
          ++wait_count;
        }
      }
      // The expired attachments freed slots. One may go to w, queued just above, whose wait below
      // then ends at once.
      if (!expired.empty()) grant_locked(ws);
    }
    wake(ws);
    // Closed only after the lock is released, as a detach may wait for an engine turn.
    for (Conn* c : expired) close_conn(c);
    if (got) return ready(got);
    if (may_open) return ready(open_reserved());

    // Wait for an attachment, a free slot, the context's end or close().
    // Only the waiter an attachment or a slot is handed to is woken.
    auto start = Clock::now();
    // The callback shares ownership of w, and through it of the pool, so both exist if it runs
    // late. It sets ctx_ended under mu, so the waiter cannot miss it between testing and sleeping.
    uint64_t id = ctx.on_done([w] {
      {
        std::lock_guard lk(w->impl->mu);
        w->ctx_ended = true;
      }
      w->cv.notify_one();
    });
    Conn* c;
    bool permit, ended, was_closed;
    std::chrono::nanoseconds life;
    {
      std::unique_lock lk(mu);
      w->cv.wait(lk, [&] { return w->conn || w->permit || w->ctx_ended || closed; });
      if (!w->conn && !w->permit) waiters.remove(w);  // still queued: nothing was handed over
      wait_duration += Clock::now() - start;
      c = w->conn;
      permit = w->permit;
      ended = w->ctx_ended;
      was_closed = closed;
      life = lifetime;
    }
    // Done with mu released, since the callback itself locks mu.
    ctx.remove_callback(id);
    if (ended || was_closed) {
      // What was handed over goes on to the next waiter.
      if (c) release(c);
      if (permit) {
        {
          std::lock_guard lk(mu);
          --num_open;
          grant_locked(ws);
        }
        wake(ws);
      }
      if (ended) throw core::Error(ctx.err());
      throw closed_error();
    }
    if (permit) return ready(open_reserved());
    // An attachment handed over straight from another caller can pass its lifetime on the way. It
    // is closed, its slot is offered to the queue, and this caller starts over.
    if (life.count() > 0 && Clock::now() - c->created >= life) {
      {
        std::lock_guard lk(mu);
        --num_open;
        ++max_lifetime_closed;
        grant_locked(ws);
      }
      wake(ws);
      close_conn(c);
      continue;
    }
    return ready(c);
  }
}

// Takes back an attachment whose slot is still counted. In order of choice it is closed if
// unusable, handed to the first waiter, kept idle if there is room, or closed as surplus.
void Database::Impl::release(Conn* c) {
  for (;;) {
    // Statements of an older epoch (a DDL ran) are freed here, outside the
    // lock; the epoch is checked again under it, so that a DDL's flush of the
    // idle attachments cannot miss one that is coming back.
    const uint64_t epoch = stmt_epoch.load();
    if (!c->broken && c->epoch != epoch) {
      c->flush_statements();
      c->epoch = epoch;
    }
    Conn* to_close = nullptr;
    std::vector<Conn*> surplus;
    std::shared_ptr<Waiter> handed;
    Wake ws;
    {
      std::lock_guard lk(mu);
      if (!closed && !c->broken && c->epoch != stmt_epoch.load()) continue;
      auto now = Clock::now();
      bool expired = lifetime.count() > 0 && now - c->created >= lifetime;
      if (closed || c->broken || expired) {
        // Counted as a lifetime close only when age is the one reason.
        if (expired && !closed && !c->broken) ++max_lifetime_closed;
        --num_open;
        to_close = c;
        grant_locked(ws);
      } else if (!waiters.empty()) {
        // The attachment goes straight to the waiter and num_open stays as it is, because the slot
        // changes hands with it.
        handed = std::move(waiters.front());
        waiters.pop_front();
        handed->conn = c;
      } else if (static_cast<int>(idle.size()) < keep_idle_locked()) {
        c->returned = now;
        idle.push_back(c);
      } else {
        --num_open;
        ++max_idle_closed;
        to_close = c;
      }
      // Kept for callers that were away and are back by now: the oldest
      // beyond max idle goes.
      if (away == 0) shed_idle_locked(surplus);
    }
    if (handed) handed->cv.notify_one();
    wake(ws);
    if (to_close) close_conn(to_close);
    for (Conn* s : surplus) close_conn(s);
    return;
  }
}

// The first call does the work and later ones return at once. Attachments out on lease are not
// touched; release() closes them as they come back. Waiters are woken, leave the queue themselves
// and throw.
void Database::Impl::close() {
  std::vector<Conn*> to_close;
  std::thread t;
  {
    std::lock_guard lk(mu);
    if (closed) return;
    closed = true;
    // A copy of closed that lease(), give_back(), side_handle() and is_closed() read without
    // taking mu.
    closed_flag.store(true, std::memory_order_release);
    to_close.swap(idle);
    num_open -= static_cast<int>(to_close.size());
    for (auto& w : waiters) w->cv.notify_one();
    cleaner_cv.notify_all();
    t = std::move(cleaner);
  }
  // Joined without mu, which the cleaner needs to leave its wait and finish.
  if (t.joinable()) t.join();
  for (Conn* c : to_close) close_conn(c);
  std::shared_ptr<Database> beside;
  {
    std::lock_guard lk(side_mu);
    // closed_flag was set before side_mu is taken, so side_handle() has either stored its handle
    // by now or will throw.
    beside = std::move(side);
  }
  if (beside) beside->close();
}

// Call with mu held. Does nothing while a cleaner runs or when neither time limit is set.
void Database::Impl::start_cleaner_locked() {
  if (closed || cleaner_running) return;
  if (lifetime.count() <= 0 && idle_time.count() <= 0) return;
  // Joining under mu cannot block on the lock: cleaner_running became false under mu as the loop's
  // last step, so that thread has already let go of it.
  if (cleaner.joinable()) cleaner.join();  // a finished run
  cleaner_running = true;
  cleaner = std::thread([this] { cleaner_loop(); });
}

void Database::Impl::cleaner_loop() {
  std::unique_lock lk(mu);
  while (!closed && (lifetime.count() > 0 || idle_time.count() > 0)) {
    std::chrono::nanoseconds d = lifetime.count() > 0 ? lifetime : idle_time;
    if (idle_time.count() > 0 && idle_time < d) d = idle_time;
    // Wakes at half the shorter limit, between 100 ms and 30 seconds: a limit of 1 second gives
    // 500 ms, one of 5 minutes gives 30 seconds instead of 150.
    d = std::clamp<std::chrono::nanoseconds>(d / 2, std::chrono::milliseconds(100), std::chrono::seconds(30));
    cleaner_cv.wait_for(lk, d);
    if (closed) break;
    auto now = Clock::now();
    std::vector<Conn*> out;
    for (auto it = idle.begin(); it != idle.end();) {
      Conn* c = *it;
      // Tested first, so an attachment past both limits is counted under idle time.
      if (idle_time.count() > 0 && now - c->returned >= idle_time) {
        ++max_idle_time_closed;
      } else if (lifetime.count() > 0 && now - c->created >= lifetime) {
        ++max_lifetime_closed;
      } else {
        ++it;
        continue;
      }
      it = idle.erase(it);
      --num_open;
      out.push_back(c);
    }
    if (out.empty()) continue;
    Wake ws;
    grant_locked(ws);
    // Detaching happens without the lock, so idle may change meanwhile; the next round walks it
    // from the start.
    lk.unlock();
    wake(ws);
    for (Conn* c : out) close_conn(c);
    lk.lock();
  }
  cleaner_running = false;
}

// Makes the pool drop its prepared statements. The epoch rises first, so attachments on lease are
// caught by release() or the next lease. own, the caller's attachment, is flushed here because it
// does not pass through release().
void Database::Impl::flush_all_statements(Conn* own) {
  stmt_epoch.fetch_add(1);
  // The idle attachments are taken out, freed outside the lock and put back
  // (or handed to a waiter) like any returning attachment.
  std::vector<Conn*> taken;
  {
    std::lock_guard lk(mu);
    taken.swap(idle);
  }
  // These still carry the old epoch, so release() frees their statements before putting them back.
  for (Conn* c : taken) release(c);
  if (own) {
    own->flush_statements();
    own->epoch = stmt_epoch.load();
  }
}

// A name seen before gets its newest mapping.
void Database::Impl::remember_names(const NameMapping& m) {
  if (m.empty()) return;
  std::unique_lock lk(names_mu);
  for (auto& [s, f] : m) full_names.insert_or_assign(s, f);
}

// A name without a mapping comes back unchanged.
std::string Database::Impl::full_name_of(std::string_view s) const {
  std::shared_lock lk(names_mu);
  auto it = full_names.find(std::string(s));
  return it == full_names.end() ? std::string(s) : it->second;
}

// ---- One attachment per request -------------------------------------------

namespace {

// An attachment this thread keeps for one pool. open includes apart, so open - apart is the number
// of the request's own transactions: open 3 and apart 1 leaves 2.
struct ThreadHold {
  std::shared_ptr<Database::Impl> impl;
  Conn* conn = nullptr;
  int open = 0;                           // transactions of the thread running on it
  int apart = 0;                          // of them, steps marked as committing on their own
  std::shared_ptr<const LeaseSite> site;  // where the first of the others began
};

// depth counts nested request scopes. Above 0, give_back keeps a healthy attachment in holds for
// the next lease.
struct ThreadLeases {
  int depth = 0;
  int apart = 0;  // marks of steps that commit on their own
  std::vector<ThreadHold> holds;
};

ThreadLeases& thread_leases() {
  thread_local ThreadLeases t;
  return t;
}

}  // namespace

void enterRequest() noexcept { ++thread_leases().depth; }

// Leaving an inner scope just lowers depth; the outermost gives back the attachments on which no
// transaction runs.
void leaveRequest() noexcept {
  ThreadLeases& t = thread_leases();
  if (--t.depth > 0) return;
  // A transaction still open past the request gives its attachment back as
  // it ends.
  std::vector<ThreadHold> out;
  for (auto it = t.holds.begin(); it != t.holds.end();) {
    if (it->open == 0) {
      out.push_back(std::move(*it));
      it = t.holds.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& h : out) h.impl->release(h.conn);
}

RequestLeaseScope::RequestLeaseScope() noexcept { enterRequest(); }
RequestLeaseScope::~RequestLeaseScope() { leaveRequest(); }

namespace {

// Steps the thread out of its request's lease (the kept attachments stay
// with it until given back); the depth to restore, 0 when it stays in.
int stepOutsideRequest() noexcept {
  ThreadLeases& t = thread_leases();
  ++t.apart;
  if (t.depth <= 0) return 0;
  // Inside a transaction the work stays on its attachment.
  for (const auto& h : t.holds)
    if (h.open > 0) return 0;
  const int depth = t.depth;
  t.depth = 0;
  return depth;
}

void stepBackIntoRequest(int depth) noexcept {
  ThreadLeases& t = thread_leases();
  --t.apart;
  if (depth > 0) t.depth = depth;
}

}  // namespace

OutsideRequestLease::OutsideRequestLease() noexcept : depth_(stepOutsideRequest()) {
  // The kept attachments go back now, so the work inside does not occupy a second slot beside
  // them.
  if (depth_ > 0) giveBackKeptAttachments();
}
OutsideRequestLease::~OutsideRequestLease() { stepBackIntoRequest(depth_); }

// Leaves the kept attachments with the thread until lease() is really called. If the step needs no
// database, the request goes on with them.
LazyOutsideRequestLease::LazyOutsideRequestLease() noexcept : depth_(stepOutsideRequest()) {}
LazyOutsideRequestLease::~LazyOutsideRequestLease() { stepBackIntoRequest(depth_); }

void giveBackKeptAttachments() noexcept {
  ThreadLeases& t = thread_leases();
  if (t.depth > 0 || t.holds.empty()) return;
  // Poses as the outermost scope, so that leaveRequest() brings depth back to 0 and gives the idle
  // holds away.
  t.depth = 1;
  leaveRequest();
}

void enterApartStep() noexcept { ++thread_leases().apart; }
void leaveApartStep() noexcept { --thread_leases().apart; }
ApartStep::ApartStep() noexcept { enterApartStep(); }
ApartStep::~ApartStep() { leaveApartStep(); }

bool inApartStep() noexcept { return thread_leases().apart > 0; }

bool threadKeepsAttachment() noexcept { return thread_leases().depth > 0; }

bool requestTransactionOpen() noexcept {
  for (const auto& h : thread_leases().holds)
    if (h.open > h.apart) return true;
  return false;
}

// Gets an attachment for one transaction. held and apart must go back unchanged to give_back(),
// which settles the counts by them. Inside a request the thread's attachment is used again, so
// transactions that overlap in one request share it instead of waiting for one another's slot.
Conn* Database::Impl::lease(const core::Context& ctx, bool fresh, bool& held, bool& apart) {
  held = false;
  ThreadLeases& t = thread_leases();
  apart = t.apart > 0;
  if (t.depth <= 0) {
    // Schema work outside the request's lease takes the pool's, not both.
    giveBackKeptAttachments();
    return acquire(ctx, fresh);
  }
  for (auto it = t.holds.begin(); it != t.holds.end(); ++it) {
    if (it->impl.get() != this) continue;
    // Exchanged only while no transaction runs on it; an open one still needs this very
    // attachment.
    if (it->open == 0 && (fresh || it->conn->broken || closed_flag.load(std::memory_order_acquire))) {
      // Not worth keeping: back to the pool (which closes it), and a new one.
      Conn* old = it->conn;
      t.holds.erase(it);
      release(old);
      break;
    }
    // A helper's transaction of its own while the request's is open commits
    // apart from the request's work; only a step marked as such may.
    if (it->open > it->apart && !apart && leaseCheckOn()) refuseNestedTransaction(it->site.get());
    if (ctx.done()) throw core::Error(ctx.err());
    // With a transaction open the cached statements may be in use, so they are freed only when
    // open is 0.
    if (it->open == 0 && it->conn->epoch != stmt_epoch.load()) {
      it->conn->flush_statements();
      it->conn->epoch = stmt_epoch.load();
    }
    // Recorded by the first transaction of the request's own, so that a refusal of a nested one
    // can tell where it began.
    if (!apart && it->open == it->apart) it->site = leaseSiteHere();
    ++it->open;
    if (apart) ++it->apart;
    held = true;
    return it->conn;
  }
  if (leaseCheckOn()) {
    // Another handle on the same database would take a second attachment
    // of it while the request holds one.
    for (const auto& h : t.holds)
      if (h.open > 0 && h.impl->target == target) refuseSecondLease(h.site.get());
  }
  Conn* c = acquire(ctx, fresh);
  t.holds.push_back({shared_from_this(), c, 1, apart ? 1 : 0, apart ? nullptr : leaseSiteHere()});
  held = true;
  return c;
}

// Takes the end of one transaction off the hold. The attachment stays with the thread while others
// run on it or while the request goes on; otherwise it returns to the pool.
void Database::Impl::give_back(Conn* c, bool held, bool apart) {
  if (held) {
    ThreadLeases& t = thread_leases();
    for (auto it = t.holds.begin(); it != t.holds.end(); ++it) {
      if (it->conn != c || it->impl.get() != this) continue;
      if (apart && it->apart > 0) --it->apart;
      // open still includes the transaction that is ending. At apart + 1 the remaining ones are
      // all apart, so the recorded site no longer applies: with open 2 and apart 1, the last of
      // the request's own is ending.
      if (it->open == it->apart + 1) it->site.reset();
      if (--it->open > 0) return;
      it->site.reset();
      if (t.depth > 0 && !c->broken && !closed_flag.load(std::memory_order_acquire)) return;
      t.holds.erase(it);
      break;
    }
  }
  release(c);
}

// ---- Database --------------------------------------------------------------

Database::Database(std::shared_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}

Database::~Database() {
  if (impl_) impl_->close();
}

// Checks the options and builds the login block without attaching; the first lease does that, so a
// wrong password shows up there and not here.
std::shared_ptr<Database> Database::open(const Options& options) {
  auto impl = std::make_shared<Impl>();
  impl->opts = options;
  std::string_view type = trim(options.connection_type);
  if (type.empty() || type == "embedded") {
    impl->is_embedded = true;
  } else if (type == "server" || type == "client") {
    impl->is_embedded = false;
  } else {
    throw core::errorf("unknown connection type \"{}\"", type);
  }
  impl->addr = Address::parse(options.dsn);
  // Built from the parsed parts, so a password of any spelling stays out.
  {
    const Address& a = impl->addr;
    std::string host = a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host;
    impl->masked = a.user + ":****@" + host + ":" + std::to_string(a.port) + "/" + a.path;
  }
  if (impl->is_embedded) {
    // Embedded use needs only the path. Host and port from the address are not used to attach.
    impl->target = impl->addr.path;
  } else {
    if (impl->addr.password.empty())
      throw core::errorf("database password is empty: the \"{}\" connection type needs one", type);
    if (impl->addr.host.empty()) throw core::Error("invalid database address: no host");
    impl->target = impl->addr.remote_target();
  }
  impl->dpb = login_dpb(impl->addr.user, impl->addr.password, impl->is_embedded).b;
  if (impl->opts.statement_cache_size == 0) impl->opts.statement_cache_size = 1;
  master();
  return std::shared_ptr<Database>(new Database(std::move(impl)));
}

// A limit of 0 or below means no limit. Idle attachments beyond the new bounds are closed, those
// on lease stay, and a higher limit lets waiters in at once.
void Database::set_max_open_conns(int n) {
  std::vector<Conn*> out;
  Impl::Wake ws;
  {
    std::lock_guard lk(impl_->mu);
    impl_->max_open = n < 0 ? 0 : n;
    impl_->shed_idle_locked(out);
    impl_->grant_locked(ws);
  }
  Impl::wake(ws);
  for (Conn* c : out) Impl::close_conn(c);
}

void Database::set_max_idle_conns(int n) {
  std::vector<Conn*> out;
  {
    std::lock_guard lk(impl_->mu);
    impl_->max_idle = n > 0 ? n : -1;
    impl_->shed_idle_locked(out);
  }
  for (Conn* c : out) Impl::close_conn(c);
}

Database::Away::Away(Database& db) noexcept : impl_(db.impl_) {
  std::lock_guard lk(impl_->mu);
  ++impl_->away;
}

// Closes nothing itself: the next release() that finds away at 0 sheds the surplus.
Database::Away::~Away() {
  std::lock_guard lk(impl_->mu);
  --impl_->away;
}

void Database::set_conn_max_lifetime(std::chrono::nanoseconds d) {
  std::lock_guard lk(impl_->mu);
  impl_->lifetime = d.count() < 0 ? std::chrono::nanoseconds(0) : d;
  // Wakes the cleaner so that it works out its interval from the new value instead of sleeping out
  // the old one.
  impl_->cleaner_cv.notify_all();
  impl_->start_cleaner_locked();
}

void Database::set_conn_max_idle_time(std::chrono::nanoseconds d) {
  std::lock_guard lk(impl_->mu);
  impl_->idle_time = d.count() < 0 ? std::chrono::nanoseconds(0) : d;
  impl_->cleaner_cv.notify_all();
  impl_->start_cleaner_locked();
}

PoolStats Database::stats() const {
  std::lock_guard lk(impl_->mu);
  PoolStats s;
  s.max_open = impl_->max_open;
  s.open = impl_->num_open;
  s.idle = static_cast<int>(impl_->idle.size());
  // Includes slots whose attachment is still being opened and attachments a request keeps between
  // transactions.
  s.in_use = s.open - s.idle;
  s.wait_count = impl_->wait_count;
  s.wait_duration = impl_->wait_duration;
  s.max_idle_closed = impl_->max_idle_closed;
  s.max_idle_time_closed = impl_->max_idle_time_closed;
  s.max_lifetime_closed = impl_->max_lifetime_closed;
  s.leases = impl_->leases.load(std::memory_order_relaxed);
  return s;
}

void Database::close() { impl_->close(); }

bool Database::is_closed() const noexcept { return impl_->closed_flag.load(std::memory_order_acquire); }

// Tries up to three times as long as the attachment turns out broken. The first two tries may get
// another stale one from the pool; the third asks for a fresh one.
void Database::ping(const core::Context& ctx) {
  for (int attempt = 0;; ++attempt) {
    bool held = false, apart = false;
    Conn* c = impl_->lease(ctx, attempt >= 2, held, apart);
    try {
      CancelScope cs(*c, ctx);
      c->status.reset();
      c->att->ping(&c->status.w);
      // Ended before check() can throw, so the attachment carries no pending cancel when it is
      // given back.
      cs.end();
      c->check();
    } catch (const DbError& e) {
      bool broken = c->broken;
      impl_->give_back(c, held, apart);
      if (broken && attempt < 2 && !ctx.done()) continue;
      rethrow_with_context(ctx);
    } catch (...) {
      impl_->give_back(c, held, apart);
      throw;
    }
    impl_->give_back(c, held, apart);
    return;
  }
}

namespace {
std::atomic<uint64_t> g_writeTransactions{0};
// Counts on the calling thread alone, so a caller can compare it before and after its own work
// without seeing other threads' transactions.
thread_local uint64_t t_writeTransactions = 0;
}  // namespace

uint64_t writeTransactionsBegun() noexcept { return g_writeTransactions.load(std::memory_order_relaxed); }
uint64_t writeTransactionsBegunOnThisThread() noexcept { return t_writeTransactions; }

// Leases an attachment and starts a transaction, or joins the read transaction kept on it. The
// returned Tx owns the lease and gives it back when it ends. A broken attachment is replaced up to
// twice, the last time by a fresh one.
Tx Database::begin(const core::Context& ctx, const TxOptions& options) {
  std::vector<unsigned char> scratch;
  const std::vector<unsigned char>& tpb = tpb_for(options, scratch);
  for (int attempt = 0;; ++attempt) {
    bool held = false, apart = false;
    Conn* c = impl_->lease(ctx, attempt >= 2, held, apart);
    const bool plain_read = !options.writable && options.lock_timeout_seconds <= 0 && !options.fresh;
    // Joining the kept read transaction saves a start and a commit in the engine. shared_read
    // tells finish() to leave it open.
    if (plain_read && c->read_tra) {
      auto s = std::make_unique<Tx::State>();
      s->db = impl_;
      s->conn = c;
      s->held = held;
      s->apart = apart;
      s->tra = c->read_tra;
      s->shared_read = true;
      return Tx(std::move(s));
    }
    c->status.reset();
    fb::ITransaction* tra = nullptr;
    {
      // Begin, not Shared, so that a new transaction waits behind a schema change that has become
      // pressing.
      const EngineTurn turn(EngineTurn::Kind::Begin);
      tra = c->att->startTransaction(&c->status.w, static_cast<unsigned>(tpb.size()), tpb.data());
    }
    if (!c->status.failed()) {
      if (options.writable) {
        g_writeTransactions.fetch_add(1, std::memory_order_relaxed);
        ++t_writeTransactions;
      }
      auto s = std::make_unique<Tx::State>();
      s->db = impl_;
      s->conn = c;
      s->held = held;
      s->apart = apart;
      s->tra = tra;
      s->lock_timeout_seconds = options.lock_timeout_seconds;
      s->writable = options.writable;
      s->snapshot = options.snapshot;
      if (plain_read) {
        c->read_tra = tra;
        s->shared_read = true;
      }
      return Tx(std::move(s));
    }
    // Copied before give_back(), which may close the attachment and delete its status with it.
    DbError e = status_error(c->status.st);
    bool broken = has_broken_code(e);
    c->broken = c->broken || broken;
    impl_->give_back(c, held, apart);
    if (broken && attempt < 2) continue;
    throw e;
  }
}

// If the statement throws, tx is destroyed unfinished and rolls back.
int64_t Database::exec(const core::Context& ctx, std::string_view sql, Params params) {
  Tx tx = begin(ctx);
  int64_t n = tx.exec(ctx, sql, params);
  tx.commit();
  return n;
}

namespace {
// Firebird fixes what the MON$ tables show for the length of a transaction, so the kept read
// transaction would go on giving old figures. The search is case-sensitive and looks at the whole
// text.
TxOptions read_options_for(std::string_view sql) {
  return sql.find("MON$") != std::string_view::npos ? TxOptions::fresh_read_only() : TxOptions::read_only();
}
}  // namespace

Rows Database::query(const core::Context& ctx, std::string_view sql, Params params) {
  Tx tx = begin(ctx, read_options_for(sql));
  Rows r = tx.query(ctx, sql, params);
  tx.commit();
  return r;
}

std::optional<Row> Database::query_row(const core::Context& ctx, std::string_view sql, Params params) {
  Tx tx = begin(ctx, read_options_for(sql));
  auto r = tx.query_row(ctx, sql, params);
  tx.commit();
  return r;
}

// Runs one schema statement in its own transaction, marked apart so that it may commit while the
// request's is open. An object in use is tried again every 50 ms for about 2 seconds.
void Database::exec_ddl(const core::Context& ctx, std::string_view sql) {
  const ApartStep schemaWork;
  auto give_up = Clock::now() + std::chrono::seconds(2);
  for (;;) {
    try {
      Tx tx = begin(ctx);
      tx.exec(ctx, sql);
      tx.commit();
      return;
    } catch (const DbError& e) {
      // Another attachment still holds a statement on the object; it gives
      // it up when it next returns to the pool.
      if (!is_object_in_use(e) || Clock::now() >= give_up) throw;
      if (ctx.wait_for(std::chrono::milliseconds(50))) throw;
    }
  }
}

// A second handle with the same options and a pool of its own, opened on first use and closed
// along with this one.
std::shared_ptr<Database> Database::side_handle() {
  std::lock_guard lk(impl_->side_mu);
  if (impl_->closed_flag.load(std::memory_order_acquire)) throw closed_error();
  if (!impl_->side) impl_->side = open(impl_->opts);
  return impl_->side;
}

const Address& Database::address() const noexcept { return impl_->addr; }
const std::string& Database::masked_dsn() const noexcept { return impl_->masked; }
bool Database::embedded() const noexcept { return impl_->is_embedded; }
std::string Database::full_name(std::string_view name) const { return impl_->full_name_of(name); }

// ---- Tx --------------------------------------------------------------------

void Tx::State::finish(bool commit) {
  if (done) return;
  done = true;
  Conn* c = conn;
  conn = nullptr;
  std::optional<DbError> err;
  if (shared_read) {
    // The kept read transaction stays open with its attachment.
    tra = nullptr;
    db->give_back(c, held, apart);
    run_on_end();
    return;
  }
  if (tra) {
    // A commit with schema changes excludes other turns. The turn ends with this block, before the
    // attachment goes back.
    const EngineTurn turn(ran_ddl ? EngineTurn::Kind::Alone : EngineTurn::Kind::Shared);
    c->status.reset();
    if (commit) {
      tra->commit(&c->status.w);
      if (c->status.failed()) {
        // Read before the reset, as the rollback uses the same status.
        err = status_error(c->status.st);
        // A DDL refused at commit because its object is in use leaves this
        // attachment holding the object: drop it so that a retry works.
        if (has_broken_code(*err) || is_object_in_use(*err) || ran_ddl) c->broken = true;
        c->status.reset();
        tra->rollback(&c->status.w);
        if (c->status.failed()) tra->release();
      }
    } else {
      tra->rollback(&c->status.w);
      if (c->status.failed()) {
        if (has_broken_code(status_error(c->status.st))) c->broken = true;
        tra->release();
      }
    }
    tra = nullptr;
  }
  // Comes before the callbacks, so one that opens a transaction can get this attachment instead of
  // waiting for a slot.
  db->give_back(c, held, apart);
  if (ran_ddl) noteSchemaChange(ddl_removes);
  run_on_end();
  if (err) throw *err;
}

// Lets a holder recognise the database handle without keeping it alive. Empty for a Tx without
// state.
std::weak_ptr<const void> Tx::handle_token() const noexcept {
  if (!s_) return {};
  return std::shared_ptr<const void>(s_->db);
}

// The list is moved out before the first call. What a callback throws is dropped, so the others
// still run and the error from finish() is not replaced.
void Tx::State::run_on_end() noexcept {
  auto fns = std::move(on_end);
  on_end.clear();
  for (auto& fn : fns) {
    try {
      fn();
    } catch (...) {
    }
  }
}

Tx::Tx() noexcept = default;
Tx::Tx(std::unique_ptr<State> s) noexcept : s_(std::move(s)) {}
Tx::Tx(Tx&&) noexcept = default;

// An unfinished transaction in the target is rolled back before it is replaced. Its errors are
// dropped, as the operator is noexcept.
Tx& Tx::operator=(Tx&& o) noexcept {
  if (this != &o) {
    if (s_ && !s_->done) {
      try {
        s_->finish(false);
      } catch (...) {
      }
    }
    s_ = std::move(o.s_);
  }
  return *this;
}

Tx::~Tx() {
  if (s_ && !s_->done) {
    try {
      s_->finish(false);
    } catch (...) {
    }
  }
}

bool Tx::active() const noexcept { return s_ && !s_->done; }
bool Tx::snapshot() const noexcept { return s_ && s_->snapshot; }

// The guard for calls that need an open transaction; it throws for a default-built, moved-from or
// ended Tx.
static Tx::State& live(const std::unique_ptr<Tx::State>& s) {
  if (!s || s->done) throw core::Error("transaction has ended");
  return *s;
}

// Even if this throws, the transaction is over and a following rollback() throws as ended.
void Tx::commit() { live(s_).finish(true); }

int Tx::lock_timeout_seconds() const noexcept { return s_ ? s_->lock_timeout_seconds : 0; }

void Tx::on_end(std::function<void()> fn) { live(s_).on_end.push_back(std::move(fn)); }

// Gives null for an unknown key or a Tx without state, whereas set_memo() needs a live
// transaction.
std::shared_ptr<void> Tx::memo(std::string_view key) const {
  if (!s_) return nullptr;
  auto it = s_->memo.find(std::string(key));
  return it == s_->memo.end() ? nullptr : it->second;
}

void Tx::set_memo(std::string_view key, std::shared_ptr<void> value) {
  live(s_).memo[std::string(key)] = std::move(value);
}
void Tx::rollback() { live(s_).finish(false); }

int64_t Tx::exec(const core::Context& ctx, std::string_view sql, Params params) {
  return run_statement(live(s_), ctx, sql, params, Want::Exec).affected;
}

Rows Tx::query(const core::Context& ctx, std::string_view sql, Params params) {
  return Rows(run_statement(live(s_), ctx, sql, params, Want::Rows).data);
}

std::optional<Row> Tx::query_row(const core::Context& ctx, std::string_view sql, Params params) {
  auto r = run_statement(live(s_), ctx, sql, params, Want::OneRow);
  // No row is a normal result and not an error. Of a result with rows, the first is returned.
  if (!r.data || r.data->rows == 0) return std::nullopt;
  return Row(std::move(r.data), 0);
}

// ---- Creating a database ---------------------------------------------------

void create_database(const std::string& path, const std::string& user, const std::string& password,
                     const CreateOptions& options) {
  if (options.page_size != 8192 && options.page_size != 16384)
    throw core::Error("database page size must be 8192 or 16384");
  Dpb d = login_dpb(user, password, true);
  d.num(isc_dpb_page_size, static_cast<int32_t>(options.page_size));
  d.str(isc_dpb_set_db_charset, "UTF8", "character set");
  d.num(isc_dpb_sql_dialect, 3);
  d.num(isc_dpb_force_write, options.forced_writes ? 1 : 0);
  // A new file may stand where a database this process knew was: nothing it
  // remembers of that one's schema holds.
  noteSchemaChange(true);
  forgetIndexesTried();
  Status s;
  fb::IAttachment* att = provider()->createDatabase(&s.w, path.c_str(), static_cast<unsigned>(d.b.size()), d.b.data());
  if (s.failed()) throw status_error(s.st);
  s.reset();
  att->detach(&s.w);
  if (s.failed()) {
    DbError e = status_error(s.st);
    // A failed detach leaves the handle with the client, so it is released here. The error was
    // copied first.
    att->release();
    throw e;
  }
}

// Gives the engine up to 5000 ms to close down. _Exit then skips static destructors and does not
// flush streams, hence the fflush before it. A failed shutdown does not stop the exit.
void shutdownEngineAndExit(int code) {
  Status s;
  provider()->shutdown(&s.w, 5000, fb_shutrsn_app_stopped);
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace qorvan::db
