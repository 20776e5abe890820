/*
 * Checks the in-memory session table: how tokens are made and matched, how the idle limit slides,
 * and what each way of ending a session does to its warm-up and pool data. Managers in the fixture
 * read a clock that tests move by hand, so expiry needs no waiting. Ending a session takes it out
 * of the table, cancels its warm-up and clears its pool data under the session's pool lock, which
 * a running acquisition may hold. Nothing here acquires a database, so addresses such as "db-a"
 * are plain text.
 */
#include "session/session.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "session/pools.hpp"

using namespace qorvan::session;
using namespace std::chrono_literals;

namespace {

// A clock that moves only when told to.
struct FakeClock {
  // Both readings start 1000 h after their epoch, well clear of zero, and move together from
  // there.
  Instant now{std::chrono::system_clock::time_point{} + 1000h, std::chrono::steady_clock::time_point{} + 1000h};
  void advance(std::chrono::nanoseconds d) {
    // The wall clock may tick more coarsely than a nanosecond, so a step of 1 ns can be lost here
    // while the monotonic reading keeps it. Tests at the exact limit compare the monotonic one.
    now.wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    now.mono += d;
  }
  // The returned function points back at this object, so the clock must stay in place and outlive
  // the manager that reads it.
  Clock fn() {
    return [this] { return now; };
  }
};

UserInfo user(int64_t id, std::string name = "u") {
  UserInfo u;
  u.ID = id;
  u.Username = std::move(name);
  return u;
}

// An empty result means the token was accepted. Calling this is not a pure query: success restarts
// the idle window, and an expired session is removed from the table.
std::string validate_error(Manager& m, const std::string& token) {
  try {
    m.Validate(token);
  } catch (const qorvan::core::Error& e) {
    return e.text();
  }
  return "";
}

bool is_token(const std::string& t) {
  // The size check comes first because the search alone would accept an empty string.
  return t.size() == 64 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The ways a session ends; the idle expiry moves the clock past a 1 min
// limit itself unless the caller already did.
struct Ending {
  const char* name;
  std::function<void(Manager&, Session&, FakeClock&)> end;
};
// With true, the idle case makes itself overdue by moving the clock 2 min past a 1 min limit. Pass
// false when the clock has been moved already, or when other threads are reading it, since it has
// no lock.
std::vector<Ending> endings(bool expiryAdvances) {
  // "revoke other" names "x" as the token to keep. No generated token looks like that, so the
  // session itself is among those ended.
  return {
      {"revoke", [](Manager& m, Session& s, FakeClock&) { m.Revoke(s.Token); }},
      {"revoke all", [](Manager& m, Session& s, FakeClock&) { m.RevokeAllSessionsForUser(s.User.ID); }},
      {"revoke other", [](Manager& m, Session& s, FakeClock&) { m.RevokeOtherSessionsForUser(s.User.ID, s.DSN, "x"); }},
      {"idle expiry",
       [expiryAdvances](Manager& m, Session& s, FakeClock& c) {
         if (expiryAdvances) c.advance(2min);
         // Presenting the overdue token is what ends the session; the error text is not needed.
         validate_error(m, s.Token);
       }},
  };
}

class ManagerTest : public ::testing::Test {
 protected:
  // The manager is declared last and so destroyed first, while the clock and the registry it uses
  // still exist.
  FakeClock clock;
  PoolRegistry pools;
  std::unique_ptr<Manager> m = NewManager(pools, clock.fn());

  // The defaults give a session without an idle limit, so moving the clock cannot end it unless a
  // test passes a limit.
  std::shared_ptr<Session> create(int64_t userID, std::chrono::nanoseconds idle = 0ns, std::string dsn = "db-a") {
    return m->Create(user(userID), idle, std::move(dsn), "", "embedded", "web", "", 0);
  }
};

}  // namespace

TEST(Token, Is64LowerHexAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string t = generateToken();
    EXPECT_TRUE(is_token(t)) << t;
    seen.insert(t);
  }
  // A set drops duplicates, so any repeated token would leave fewer than 200.
  EXPECT_EQ(seen.size(), 200u);
}

// Outer blanks and letter case are ignored, and whatever is then neither "web" nor "android"
// becomes "desktop". Inner blanks stay, so "we b" is not taken for "web".
TEST(ClientPlatform, Normalizes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{" WEB ", "web"},   {"web", "web"},  {"Android", "android"}, {"\tandroid\n", "android"},
               {"ios", "desktop"}, {"", "desktop"}, {"desktop", "desktop"}, {"we b", "desktop"}};
  for (const auto& c : cases) {
    EXPECT_EQ(NormalizeClientPlatform(c.in), c.out) << c.in;
  }
}

TEST_F(ManagerTest, CreateFillsTheRecord) {
  UserInfo u = user(7, "amira");
  u.Tokens = {"hospital.admit"};
  // The padded arguments show which fields are tidied: connection type, platform and device id are
  // trimmed, and the first two are lowercased as well.
  auto s = m->Create(u, 5min, " main dsn ", "files", "  EMBEDDED ", " Android", "  dev-1 ", 42);
  EXPECT_TRUE(is_token(s->Token));
  EXPECT_EQ(s->User.Username, "amira");
  EXPECT_EQ(s->User.Tokens, u.Tokens);
  EXPECT_EQ(s->DSN, " main dsn ");  // addresses stored unchanged
  EXPECT_EQ(s->FilesDSN, "files");
  EXPECT_EQ(s->ConnectionType, "embedded");
  EXPECT_EQ(s->ClientPlatform, "android");
  EXPECT_EQ(s->ClientDeviceId, "dev-1");
  EXPECT_EQ(s->CreatedAt.mono, clock.now.mono);
  // Activity starts equal to the creation time, so the idle window runs from sign-in even if no
  // request follows.
  EXPECT_EQ(s->LastActivity.load().mono, s->CreatedAt.mono);
  EXPECT_EQ(s->LastActivity.load().wall, s->CreatedAt.wall);
  EXPECT_EQ(s->IdleTimeout, 5min);
  EXPECT_EQ(s->PermissionsEpoch, 42u);
  EXPECT_FALSE(s->dbPools.mainAcquired);
  EXPECT_FALSE(s->warmCancel);

  auto v = m->Validate(s->Token);
  EXPECT_EQ(v.session, s);
  EXPECT_EQ(v.view.User.ID, 7);
  EXPECT_EQ(v.view.PermissionsEpoch, 42u);
}

// Each accepted request restarts the window. With a 5 min limit, requests at 5:00 and 10:00 pass
// because exactly 5 min have gone by; the next comes 5 min and 1 ns later and fails.
TEST_F(ManagerTest, IdleWindowSlidesAndExpiresPastTheLimit) {
  auto s = create(1, 5min);
  clock.advance(5min);  // exactly at the limit: passes and slides
  EXPECT_EQ(validate_error(*m, s->Token), "");
  EXPECT_EQ(m->View(*s).LastActivity.mono, clock.now.mono);
  clock.advance(5min);
  EXPECT_EQ(validate_error(*m, s->Token), "");
  clock.advance(5min + 1ns);
  EXPECT_EQ(validate_error(*m, s->Token), ErrSessionExpired);
  EXPECT_EQ(m->size(), 0u);
  // The expiry removed the session, so the same token is now merely unknown. The reason is
  // reported once.
  EXPECT_EQ(validate_error(*m, s->Token), ErrSessionNotFound);
}

// Zero and negative limits both mean none. Compared as an ordinary limit, -1 min would expire the
// session on its first request.
TEST_F(ManagerTest, NoIdleLimitForZeroOrNegative) {
  auto zero = create(1, 0ns);
  auto negative = create(2, -1min);
  clock.advance(24h * 365);
  EXPECT_EQ(validate_error(*m, zero->Token), "");
  EXPECT_EQ(validate_error(*m, negative->Token), "");
}

TEST_F(ManagerTest, IdleSessionStaysUntilPresented) {
  auto s = create(1, 1min);
  // Has no limit, so it is the one left when the overdue session is removed.
  create(2, 0ns);
  clock.advance(1h);
  EXPECT_EQ(m->size(), 2u);  // no background sweep
  EXPECT_EQ(validate_error(*m, s->Token), ErrSessionExpired);
  EXPECT_EQ(m->size(), 1u);
}

TEST_F(ManagerTest, TokenIsMatchedExactly) {
  auto s = create(1);
  // Differs from the token only if that contains a letter; 64 decimal digits in a row are too
  // unlikely to matter.
  std::string upper = s->Token;
  for (char& c : upper) c = char(std::toupper(c));
  for (const std::string& t : {s->Token + " ", " " + s->Token, upper, s->Token.substr(1), std::string()}) {
    EXPECT_EQ(validate_error(*m, t), ErrSessionNotFound) << "'" << t << "'";
  }
  EXPECT_EQ(validate_error(*m, s->Token), "");
}

TEST_F(ManagerTest, UpdatesChangeOnlyLiveSessions) {
  auto s = create(1);
  UserInfo u = user(1, "renamed");
  u.FullAccess = true;
  m->UpdateUser(s->Token, u);
  m->SetPermissionsEpoch(s->Token, 9);
  auto v = m->Validate(s->Token).view;
  EXPECT_EQ(v.User.Username, "renamed");
  EXPECT_TRUE(v.User.FullAccess);
  EXPECT_EQ(v.PermissionsEpoch, 9u);

  // Calls with an unknown token are ignored without an error, and the updates must not create a
  // record: the count stays 1.
  m->UpdateUser("unknown", user(5, "x"));
  m->SetPermissionsEpoch("unknown", 1);
  m->Revoke("unknown");
  EXPECT_EQ(m->size(), 1u);
}

TEST_F(ManagerTest, RevokedSessionKeepsItsDataForRunningRequests) {
  auto s = create(1);
  // Keeps a shared reference and a view, as a running request would. Removal takes the session out
  // of the table, but the object lives until the last reference goes.
  auto held = m->Validate(s->Token);
  m->Revoke(s->Token);
  EXPECT_EQ(validate_error(*m, s->Token), ErrSessionNotFound);
  EXPECT_EQ(held.view.User.ID, 1);
  EXPECT_EQ(m->View(*held.session).User.ID, 1);
  // Updates after the removal do not reach the removed record.
  m->UpdateUser(s->Token, user(99));
  EXPECT_EQ(m->View(*held.session).User.ID, 1);
}

TEST_F(ManagerTest, RevokeAllSessionsForUser) {
  auto a1 = create(1, 0ns, "db-a");
  auto a2 = create(1, 0ns, "db-b");
  auto b = create(2);
  // Ids of zero or below match nobody and end nothing, and neither does 3, an id without sessions.
  // The later call for user 1 ends both sessions although their databases differ.
  EXPECT_EQ(m->RevokeAllSessionsForUser(0), 0);
  EXPECT_EQ(m->RevokeAllSessionsForUser(-1), 0);
  EXPECT_EQ(m->RevokeAllSessionsForUser(3), 0);
  EXPECT_EQ(m->size(), 3u);
  EXPECT_EQ(m->RevokeAllSessionsForUser(1), 2);
  EXPECT_EQ(validate_error(*m, a1->Token), ErrSessionNotFound);
  EXPECT_EQ(validate_error(*m, a2->Token), ErrSessionNotFound);
  EXPECT_EQ(validate_error(*m, b->Token), "");
}

TEST_F(ManagerTest, RevokeOtherSessionsForUser) {
  const std::string dsn = "sysdba:pw@127.0.0.1/data/main.fdb";
  auto older = create(1, 0ns, "  " + dsn + "\t");  // differs only in blanks: same database
  auto same = create(1, 0ns, dsn);
  auto cased = create(1, 0ns, "SYSDBA:pw@127.0.0.1/data/main.fdb");  // another text: stays
  auto elsewhere = create(1, 0ns, "sysdba:pw@127.0.0.1/data/other.fdb");
  auto otherUser = create(2, 0ns, dsn);
  auto fresh = create(1, 0ns, dsn);

  // User 0 and a blank address are both refused, so neither can act as a wildcard; all six
  // sessions remain.
  EXPECT_EQ(m->RevokeOtherSessionsForUser(0, dsn, fresh->Token), 0);
  EXPECT_EQ(m->RevokeOtherSessionsForUser(1, "   ", fresh->Token), 0);
  EXPECT_EQ(m->size(), 6u);

  // Three of the six sessions belong to user 1 and have this address once outer blanks are cut:
  // `older`, `same` and `fresh`. The last holds the token to keep, which leaves 2 to end.
  EXPECT_EQ(m->RevokeOtherSessionsForUser(1, " " + dsn + " ", fresh->Token), 2);
  struct Case {
    std::shared_ptr<Session> s;
    bool live;
  } cases[] = {{older, false}, {same, false}, {cased, true}, {elsewhere, true}, {otherUser, true}, {fresh, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(validate_error(*m, c.s->Token), c.live ? "" : std::string(ErrSessionNotFound)) << c.s->DSN;
    // The ended ones are known as replaced, so the guard can say why.
    EXPECT_EQ(m->WasReplaced(c.s->Token), !c.live) << c.s->DSN;
  }
  // A plain revoke or an unknown token is no replacement.
  m->Revoke(cased->Token);
  EXPECT_FALSE(m->WasReplaced(cased->Token));
  EXPECT_FALSE(m->WasReplaced("unknown"));
}

// Every way of ending must leave the same state: warm-up cancelled and both pool records cleared.
// Each round creates a new session, and the table must be empty again after it.
TEST_F(ManagerTest, EndingASessionStopsWarmUpAndForgetsPools) {
  const auto cases = endings(true);
  for (const auto& c : cases) {
    auto s = create(1, 1min);
    auto warm = s->armWarm();
    {
      // Fills in the pool data by hand as if both databases had been acquired, so that the
      // clearing can be seen.
      std::lock_guard lk(s->dbPools.mu);
      s->dbPools.mainDSN = "db-a";
      s->dbPools.mainAcquired = true;
      s->dbPools.filesDSN = "files";
      s->dbPools.filesAcquired = true;
    }
    c.end(*m, *s, clock);
    EXPECT_EQ(m->size(), 0u) << c.name;
    EXPECT_TRUE(warm.done()) << c.name;
    EXPECT_EQ(warm.err(), "context canceled") << c.name;
    // Guards `warmCancel`. The pool data is read without its own lock, as the ending has already
    // returned on this thread and nobody else uses the session.
    std::lock_guard lk(s->warmMu);
    EXPECT_FALSE(s->warmCancel) << c.name;
    EXPECT_FALSE(s->dbPools.mainAcquired) << c.name;
    EXPECT_EQ(s->dbPools.mainDSN, "") << c.name;
    EXPECT_FALSE(s->dbPools.filesAcquired) << c.name;
    EXPECT_EQ(s->dbPools.filesDSN, "") << c.name;
  }
}

// A session has at most one live warm-up: arming cancels the earlier context before handing out
// the new one, and stopping ends whichever is current.
TEST(SessionWarm, ArmingAgainCancelsTheFirstWarmUp) {
  Session s;
  auto first = s.armWarm();
  auto second = s.armWarm();
  EXPECT_TRUE(first.done());
  EXPECT_FALSE(second.done());
  s.stopWarm();
  EXPECT_TRUE(second.done());
  s.stopWarm();  // nothing to stop: no effect
}

TEST(SessionPools, CloseDatabasesRunsTheHookUnderThePoolLock) {
  PoolRegistry pools;
  Session s;
  s.Pools = &pools;
  s.dbPools.mainDSN = "db";
  s.dbPools.mainAcquired = true;
  std::string seen;
  bool locked = false;
  pools.setCloseDatabasesHook([&](SessionDBPools& p) {
    // The hook runs before the data is cleared, so it can still see which database the session was
    // using.
    seen = p.mainDSN;
    locked = !p.mu.try_lock();
    if (!locked) p.mu.unlock();
  });
  s.CloseDatabases();
  EXPECT_EQ(seen, "db");
  EXPECT_TRUE(locked);
  EXPECT_FALSE(s.dbPools.mainAcquired);
}

TEST(SessionPools, CloseDatabasesWaitsForAnAcquisitionInFlight) {
  Session s;
  // Plays the part of an acquisition that has the lock and is about to finish. Closing must wait
  // for it, or the flag set by the acquisition could survive the close.
  std::unique_lock acquiring(s.dbPools.mu);
  s.dbPools.mainAcquired = true;
  std::atomic<bool> closed{false};
  std::thread t([&] {
    s.CloseDatabases();
    closed = true;
  });
  // Gives the thread time to reach the lock. A close that did not wait would have set `closed` by
  // now.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(closed);
  acquiring.unlock();
  t.join();
  EXPECT_TRUE(closed);
  EXPECT_FALSE(s.dbPools.mainAcquired);
}

// Ending a session waits for its acquisition in flight, but outside the
// table's lock: other sessions validate, sign in and end meanwhile.
TEST_F(ManagerTest, EndingWaitsForAnAcquisitionWithoutHoldingTheTable) {
  // The clock is moved below, before any thread starts. The ending must not move it itself,
  // because the other thread reads it at the same time.
  const auto cases = endings(false);
  for (const auto& c : cases) {
    auto stuck = create(1, 1min);
    // Its 1 h limit outlasts the 2 min step, so it remains valid for the whole round.
    auto other = create(2, 1h);
    std::unique_lock acquiring(stuck->dbPools.mu);
    clock.advance(2min);  // past the stuck session's idle limit only
    std::atomic<bool> ended{false};
    std::thread t([&] {
      c.end(*m, *stuck, clock);
      ended = true;
    });
    std::this_thread::sleep_for(20ms);
    // On a thread of its own, so that a table held by the ending fails the
    // test instead of hanging it.
    auto others = std::async(std::launch::async, [&] {
      // Taken inside the task, so the time needed to start the thread is not counted. This is the
      // real clock, not the fake one.
      auto start = std::chrono::steady_clock::now();
      std::string err = validate_error(*m, other->Token);
      m->Revoke(create(3)->Token);
      return std::make_pair(err, std::chrono::steady_clock::now() - start);
    });
    bool answered = others.wait_for(1s) == std::future_status::ready;
    EXPECT_TRUE(answered) << c.name;
    EXPECT_FALSE(ended) << c.name;
    // Released before the result is fetched: if the ending did hold the table, get() would
    // otherwise wait forever.
    acquiring.unlock();
    auto [err, took] = others.get();
    EXPECT_EQ(err, "") << c.name;
    EXPECT_LT(took, 10ms) << c.name;
    // Only `other` is left, as the third user's session was created and revoked in the task. The
    // ending thread is not joined yet: the stuck session must be out of the table before its
    // ending returns.
    EXPECT_EQ(m->size(), 1u) << c.name;
    t.join();
    EXPECT_TRUE(ended) << c.name;
    m->Revoke(other->Token);
  }
}

// Each manager's sessions use its own registry's pools, and a manager that
// goes ends the sessions it still holds.
TEST(SessionsManager, SessionsBelongToTheirManagersRegistry) {
  PoolRegistry a, b;
  auto ma = NewManager(a);
  auto mb = NewManager(b);
  auto sa = ma->Create(user(1), 0ns, "db", "", "embedded", "web", "", 0);
  auto sb = mb->Create(user(1), 0ns, "db", "", "embedded", "web", "", 0);
  EXPECT_EQ(sa->Pools, &a);
  EXPECT_EQ(sb->Pools, &b);
  EXPECT_EQ(validate_error(*mb, sa->Token), std::string(ErrSessionNotFound));
  auto warm = sa->armWarm();
  // The test still holds the session, so its context can only have been cancelled by the manager
  // going away.
  ma.reset();
  EXPECT_TRUE(warm.done());
}

// Many requests at once: creating, validating, reading, updating and
// revoking never tear a profile (name and id always change together).
TEST(ManagerConcurrency, ParallelOperationsStayConsistent) {
  // Every writer keeps the name equal to "user-" plus the id, so a view that breaks this mixes two
  // updates and counts as torn.
  PoolRegistry pools;
  auto m = NewManager(pools);
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::vector<std::shared_ptr<Session>> shared;
  for (int i = 0; i < 16; ++i)
    shared.push_back(
        m->Create(user(1000 + i, "user-" + std::to_string(1000 + i)), 0ns, "db", "", "embedded", "web", "", 0));

  std::atomic<int> torn{0};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // The index shifts by one per round and per thread, so over 300 rounds every thread visits
        // all 16 shared sessions.
        auto& s = shared[size_t(r + t) % shared.size()];
        try {
          auto v = m->Validate(s->Token);
          if (v.view.User.Username != "user-" + std::to_string(v.view.User.ID)) ++torn;
        } catch (const qorvan::core::Error& e) {
          // Shared sessions get revoked below, so "not found" is normal here. They have no idle
          // limit, so any other error is a fault.
          if (e.text() != ErrSessionNotFound) ++unexpected;
        }
        // Ids from 2000 up, like the starting ids from 1000, stay clear of the threads' own users
        // 1 to 8, whose sessions are revoked in bulk.
        int64_t id = 2000 + r;
        m->UpdateUser(s->Token, user(id, "user-" + std::to_string(id)));
        m->SetPermissionsEpoch(s->Token, uint64_t(r));
        auto view = m->View(*s);
        if (view.User.Username != "user-" + std::to_string(view.User.ID)) ++torn;

        // Each thread signs in as a user of its own, so the bulk revokes below never end another
        // thread's sessions.
        auto mine = m->Create(user(t + 1, "user-" + std::to_string(t + 1)), 1h, "db", "", "server", "web", "", 0);
        mine->armWarm();
        if (r % 3 == 0) m->Revoke(mine->Token);
        if (r % 7 == 0) m->RevokeOtherSessionsForUser(t + 1, "db", mine->Token);
        if (r % 50 == 0) m->RevokeAllSessionsForUser(t + 1);
        // Happens in rounds 0, 97, 194 and 291. Later rounds keep using the removed sessions:
        // updates by token do nothing, while a view of the object must still be consistent.
        if (r % 97 == 0) m->Revoke(s->Token);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(unexpected, 0);
  for (int t = 0; t < kThreads; ++t) m->RevokeAllSessionsForUser(t + 1);
}
