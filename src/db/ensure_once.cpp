#include "db/ensure_once.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "core/log.hpp"
#include "db/database.hpp"
#include "db/database_lock.hpp"
#include "db/handle_identity.hpp"
#include "db/lease_check_internal.hpp"
#include "db/schema_cache.hpp"

namespace qorvan::db {
namespace {

// Per database identity: routine key -> the schema generation it completed
// in. An entry of an older generation reads as not done, so a DDL forgets
// every entry at once without walking them.
struct Memo {
  std::shared_mutex mu;
  std::unordered_map<std::string, std::unordered_map<std::string, uint64_t>> by_db;
};

Memo& memo() {
  static Memo* m = new Memo();  // outlives static destructors that might ensure
  return *m;
}

std::string keyOf(std::string_view key, std::string_view arg) {
  std::string k(key);
  if (!arg.empty()) {
    k.push_back('\x1f');
    k.append(arg);
  }
  return k;
}

bool lookup(const std::string& identity, const std::string& key) {
  uint64_t stored = 0;
  {
    Memo& m = memo();
    std::shared_lock lk(m.mu);
    auto db = m.by_db.find(identity);
    if (db == m.by_db.end()) return false;
    auto it = db->second.find(key);
    if (it == db->second.end()) return false;
    stored = it->second;
  }
  return schemaGenerationHolds(stored);
}

void store(const std::string& identity, const std::string& key, uint64_t generation) {
  Memo& m = memo();
  std::unique_lock lk(m.mu);
  m.by_db[identity][key] = generation;
}

// One turn per database identity, never freed (a process serves few).
std::recursive_timed_mutex* turnOf(const std::string& identity) {
  static auto* mu = new std::mutex();
  static auto* turns = new std::unordered_map<std::string, std::unique_ptr<std::recursive_timed_mutex>>();
  std::lock_guard lk(*mu);
  auto& t = (*turns)[identity];
  if (!t) t = std::make_unique<std::recursive_timed_mutex>();
  return t.get();
}

constexpr auto kTurnWait = std::chrono::seconds(60);
// The kind of a routine's lock row in the database.
constexpr std::string_view kSharedTurnKind = "ensureOnce";

// Turns in the database this thread holds, and whether it is taking one
// now: the lock's own table is made by a routine that takes none, and a
// routine the thread runs again inside itself has its turn already.
thread_local std::vector<int64_t> t_sharedHeld;
thread_local int t_takingShared = 0;

int64_t fnv1a63(std::string_view bytes) noexcept {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return static_cast<int64_t>(h & 0x7fffffffffffffffull);
}

// The identity of a handle that may take part; empty otherwise.
std::string identityOf(const core::Context& ctx, const std::shared_ptr<Database>& db) {
  if (!db || schemaCacheDisabled()) return {};
  return handleIdentity(ctx, db);
}

}  // namespace

EnsureOnce::EnsureOnce(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view key,
                       std::string_view arg)
    : identity_(identityOf(ctx, db)), generation_(schemaGeneration()), uncaught_(std::uncaught_exceptions()) {
  if (identity_.empty()) {
    markApart();
    return;
  }
  key_ = keyOf(key, arg);
  done_ = lookup(identity_, key_);
  if (done_) return;
  // Schema work commits on its own, whatever transaction its caller has open.
  markApart();
  auto* turn = turnOf(identity_);
  giveBackKeptAttachments();
  if (turn->try_lock_for(kTurnWait)) {
    turn_ = turn;
    // Another may have completed it while this one waited.
    generation_ = schemaGeneration();
    done_ = lookup(identity_, key_);
    if (done_) {
      turn->unlock();
      turn_ = nullptr;
      return;
    }
  }  // else it runs without the process's turn, as it would alone
  shared_ = std::make_unique<SchemaTurn>(ctx, db, key_);
}

SchemaTurn::SchemaTurn(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view key) noexcept {
  if (!db || db->embedded() || t_takingShared > 0) return;
  const int64_t id = fnv1a63(key);
  if (std::find(t_sharedHeld.begin(), t_sharedHeld.end(), id) != t_sharedHeld.end()) return;
  ++t_takingShared;
  try {
    lock_ = std::make_unique<DatabaseLock>(ctx, db, kSharedTurnKind, id);
  } catch (const std::exception& e) {
    // Its statements fail on their own when the request has ended.
    if (ctx.err().empty())
      core::log_warn("schema: {} runs without its turn in the database, going on: {}", key.substr(0, key.find('\x1f')),
                     e.what());
  }
  --t_takingShared;
  if (!lock_) return;
  id_ = id;
  t_sharedHeld.push_back(id);
  // What this process found missing before the turn, another may have made
  // while this one waited for it.
  schemaCacheForgetAbsent(db);
}

std::string tableTurnKey(std::string_view table) { return "table " + std::string(table); }
std::string columnTurnKey(std::string_view table, std::string_view column) {
  return "column " + std::string(table) + "." + std::string(column);
}
std::string indexTurnKey(std::string_view index) { return "index " + std::string(index); }

SchemaTurn::~SchemaTurn() {
  if (!lock_) return;
  lock_->release();
  lock_.reset();
  if (auto it = std::find(t_sharedHeld.begin(), t_sharedHeld.end(), id_); it != t_sharedHeld.end())
    t_sharedHeld.erase(it);
}

SchemaTurnHold::SchemaTurnHold(const core::Context& ctx, const std::shared_ptr<Database>& db) noexcept {
  std::string identity;
  try {
    identity = identityOf(ctx, db);
  } catch (...) {
  }
  if (identity.empty()) return;
  auto* turn = turnOf(identity);
  giveBackKeptAttachments();
  if (turn->try_lock_for(kTurnWait)) turn_ = turn;
}

SchemaTurnHold::~SchemaTurnHold() {
  if (turn_) static_cast<std::recursive_timed_mutex*>(turn_)->unlock();
}

void EnsureOnce::markApart() noexcept {
  if (apart_) return;
  enterApartStep();
  apart_ = true;
}

EnsureOnce::~EnsureOnce() {
  auto* turn = static_cast<std::recursive_timed_mutex*>(turn_);
  // Remembered before the turn is given up, so that the next sees it done.
  if (!done_ && !identity_.empty() && std::uncaught_exceptions() <= uncaught_ &&
      // DDL ran meanwhile (ours or another's): run once more before trusting it.
      schemaGenerationHolds(generation_)) {
    try {
      store(identity_, key_, generation_);
    } catch (...) {
    }
  }
  shared_.reset();
  if (turn) turn->unlock();
  if (apart_) leaveApartStep();
}

void ensureOnceThen(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view key,
                    const std::function<void()>& full, const std::function<void()>& steady) {
  {
    EnsureOnce once(ctx, db, key);
    if (!once.done()) {
      full();
      return;
    }
  }
  const ApartStep seed;
  steady();
}

bool ensureRemembered(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view key,
                      std::string_view arg) {
  std::string id = identityOf(ctx, db);
  return !id.empty() && lookup(id, keyOf(key, arg));
}

void rememberEnsure(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view key,
                    std::string_view arg) {
  std::string id = identityOf(ctx, db);
  if (!id.empty()) store(id, keyOf(key, arg), schemaGeneration());
}

void forgetEnsures() noexcept { noteSchemaChange(true); }

std::size_t ensuresRemembered() noexcept {
  const uint64_t gen = schemaGeneration(), from = schemaGenerationHeldFrom();
  Memo& m = memo();
  std::shared_lock lk(m.mu);
  std::size_t n = 0;
  for (const auto& [_, keys] : m.by_db) {
    for (const auto& [__, g] : keys) n += g >= from && g <= gen;
  }
  return n;
}

}  // namespace qorvan::db
