#include "db/ensure_once.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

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
  const uint64_t gen = schemaGeneration();
  Memo& m = memo();
  std::shared_lock lk(m.mu);
  auto db = m.by_db.find(identity);
  if (db == m.by_db.end()) return false;
  auto it = db->second.find(key);
  return it != db->second.end() && it->second == gen;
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
  if (!turn->try_lock_for(kTurnWait)) return;  // runs without the turn, as it would alone
  turn_ = turn;
  // Another may have completed it while this one waited.
  generation_ = schemaGeneration();
  done_ = lookup(identity_, key_);
  if (done_) {
    turn->unlock();
    turn_ = nullptr;
  }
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
      schemaGeneration() == generation_) {
    try {
      store(identity_, key_, generation_);
    } catch (...) {
    }
  }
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
  const uint64_t gen = schemaGeneration();
  Memo& m = memo();
  std::shared_lock lk(m.mu);
  std::size_t n = 0;
  for (const auto& [_, keys] : m.by_db) {
    for (const auto& [__, g] : keys) n += g == gen;
  }
  return n;
}

}  // namespace qorvan::db
