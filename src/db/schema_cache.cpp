#include "db/schema_cache.hpp"
#include "db/schema_removals.hpp"

#include <atomic>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include "core/env.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/schema_events.hpp"

namespace qorvan::db {
namespace {

// Entries of one handle. The weak reference pins the handle's control block,
// so a later handle allocated at the same address is told apart and never
// sees an earlier handle's entries.
struct HandleEntries {
  std::weak_ptr<Database> owner;
  std::unordered_set<std::string> keys;
  std::unordered_set<std::string> absent;
};

struct Cache {
  std::shared_mutex mu;
  std::unordered_map<const Database*, HandleEntries> by_handle;
};

Cache& cache() {
  static Cache* c = new Cache();  // outlives every static destructor that might probe
  return *c;
}

std::atomic<SchemaCachePoolCheck> g_pool_check{nullptr};
std::atomic<uint64_t> g_generation{1};
std::atomic<uint64_t> g_removals{1};
// schemaGenerationHeldFrom(); written under the cache's lock.
std::atomic<uint64_t> g_heldFrom{1};
// The changes this thread noted.
thread_local uint64_t t_changesNoted = 0;

std::mutex g_ddl_mu;

bool same_handle(const std::weak_ptr<Database>& w, const std::shared_ptr<Database>& s) {
  return !w.owner_before(s) && !s.owner_before(w);
}

void append_upper(std::string& out, std::string_view s) {
  s = core::text::trim_space(s);
  for (char c : s) out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
}

// The entries of db when they are db's own, else nullptr. Caller holds mu.
HandleEntries* entries_of(Cache& c, const std::shared_ptr<Database>& db) {
  auto it = c.by_handle.find(db.get());
  if (it == c.by_handle.end() || !same_handle(it->second.owner, db)) return nullptr;
  return &it->second;
}

}  // namespace

bool schemaCacheDisabled() { return core::env::trimmed("QORVAN_SCHEMA_CACHE") == "0"; }

void setSchemaCachePoolCheck(SchemaCachePoolCheck check) { g_pool_check.store(check); }

bool schemaCacheEligible(const std::shared_ptr<Database>& db) {
  if (!db || db->is_closed()) return false;
  SchemaCachePoolCheck check = g_pool_check.load();
  return check != nullptr && check(db);
}

std::string schemaCacheKeyFor(std::string_view kind, std::string_view a, std::string_view b) {
  std::string key;
  key.reserve(kind.size() + a.size() + b.size() + 2);
  key.append(kind);
  key.push_back('\x1f');
  append_upper(key, a);
  key.push_back('\x1f');
  append_upper(key, b);
  return key;
}

namespace {

// Whether the handle's set (its keys or its absent names) holds the key.
bool cacheHolds(const std::shared_ptr<Database>& db, std::unordered_set<std::string> HandleEntries::*set,
                std::string_view kind, std::string_view a, std::string_view b) {
  if (!schemaCacheEligible(db) || schemaCacheDisabled()) return false;
  std::string key = schemaCacheKeyFor(kind, a, b);
  Cache& c = cache();
  std::shared_lock lk(c.mu);
  HandleEntries* e = entries_of(c, db);
  return e != nullptr && (e->*set).contains(key);
}

}  // namespace

bool schemaCacheHit(const std::shared_ptr<Database>& db, std::string_view kind, std::string_view a, std::string_view b) {
  return cacheHolds(db, &HandleEntries::keys, kind, a, b);
}

namespace {

// The entries of db, made when missing. Caller holds mu exclusively.
HandleEntries& own_entries(Cache& c, const std::shared_ptr<Database>& db) {
  auto [it, inserted] = c.by_handle.try_emplace(db.get());
  if (inserted || !same_handle(it->second.owner, db)) {
    it->second.owner = db;
    it->second.keys.clear();
    it->second.absent.clear();
    // A new handle: drop what is left of handles that are gone.
    for (auto i = c.by_handle.begin(); i != c.by_handle.end();) {
      if (i->second.owner.expired()) {
        i = c.by_handle.erase(i);
      } else {
        ++i;
      }
    }
  }
  return it->second;
}

}  // namespace

void schemaCacheStore(const std::shared_ptr<Database>& db, std::string_view kind, std::string_view a,
                      std::string_view b) {
  if (!schemaCacheEligible(db) || schemaCacheDisabled()) return;
  std::string key = schemaCacheKeyFor(kind, a, b);
  Cache& c = cache();
  std::unique_lock lk(c.mu);
  HandleEntries& e = own_entries(c, db);
  e.absent.erase(key);
  e.keys.insert(std::move(key));
}

bool schemaCacheAbsent(const std::shared_ptr<Database>& db, std::string_view kind, std::string_view a,
                       std::string_view b) {
  return cacheHolds(db, &HandleEntries::absent, kind, a, b);
}

void schemaCacheStoreAbsent(const std::shared_ptr<Database>& db, uint64_t generation, std::string_view kind,
                            std::string_view a, std::string_view b) {
  if (!schemaCacheEligible(db) || schemaCacheDisabled()) return;
  std::string key = schemaCacheKeyFor(kind, a, b);
  Cache& c = cache();
  std::unique_lock lk(c.mu);
  if (g_generation.load() != generation) return;
  HandleEntries& e = own_entries(c, db);
  if (!e.keys.contains(key)) e.absent.insert(std::move(key));
}

void schemaCacheForgetAbsent(const std::shared_ptr<Database>& db) noexcept {
  Cache& c = cache();
  std::unique_lock lk(c.mu);
  if (HandleEntries* e = entries_of(c, db)) e->absent.clear();
}

void noteSchemaChange(bool removesObjects) noexcept {
  Cache& c = cache();
  {
    std::unique_lock lk(c.mu);
    for (auto& [_, e] : c.by_handle) {
      e.absent.clear();
      if (removesObjects) e.keys.clear();
    }
    if (removesObjects) g_removals.fetch_add(1);
    // The mark first: a reader that loads the generation and then the mark
    // never trusts an answer of the generation that ends here.
    g_heldFrom.store(g_generation.load() + 1);
    g_generation.fetch_add(1);
    ++t_changesNoted;
  }
}

uint64_t schemaGeneration() noexcept { return g_generation.load(); }
uint64_t schemaGenerationHeldFrom() noexcept { return g_heldFrom.load(); }

bool schemaGenerationHolds(uint64_t generation) noexcept {
  const uint64_t now = g_generation.load();
  return generation >= g_heldFrom.load() && generation <= now;
}

SchemaChangeWatch::SchemaChangeWatch() noexcept : ownChanges_(t_changesNoted) {
  Cache& c = cache();
  std::shared_lock lk(c.mu);
  generation_ = g_generation.load();
  heldFrom_ = g_heldFrom.load();
  removals_ = g_removals.load();
}

bool SchemaChangeWatch::sawChanges() const noexcept { return t_changesNoted != ownChanges_; }

void SchemaChangeWatch::changedNothing() noexcept {
  Cache& c = cache();
  std::unique_lock lk(c.mu);
  // Another thread's change, or one that removed objects, stands.
  if (g_removals.load() != removals_ || g_generation.load() - generation_ != t_changesNoted - ownChanges_) return;
  g_heldFrom.store(heldFrom_);
}
uint64_t schemaRemovalGeneration() noexcept { return g_removals.load(); }

void noteUnknownObject(std::string_view text, bool column) noexcept {
  try {
    // The engine names the object on the line after "Table unknown" or
    // "Column unknown" (a column may come as TABLE.COLUMN or ALIAS.COLUMN).
    const std::string_view marker = column ? "Column unknown" : "Table unknown";
    const auto at = text.find(marker);
    if (at == std::string_view::npos) return;
    std::string_view rest = text.substr(at + marker.size());
    while (!rest.empty() && (rest.front() == '\n' || rest.front() == '\r' || rest.front() == ' '))
      rest.remove_prefix(1);
    std::string_view name = rest.substr(0, rest.find_first_of("\r\n"));
    name = core::text::trim_space(name);
    if (column) {
      if (auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
    }
    if (name.empty()) return;
    std::string upper;
    append_upper(upper, name);
    bool known = false;
    {
      Cache& c = cache();
      std::shared_lock lk(c.mu);
      for (const auto& [_, e] : c.by_handle) {
        // A handle that is gone (an earlier database) cannot be stale.
        if (e.owner.expired()) continue;
        for (const auto& k : e.keys) {
          // "table\x1fNAME\x1f" or "column\x1fTABLE\x1fNAME"
          if (!column && k == schemaCacheKeyFor(kSchemaTable, name)) known = true;
          if (column && k.starts_with(kSchemaColumn) && k.ends_with("\x1f" + upper)) known = true;
          if (known) break;
        }
        if (known) break;
      }
    }
    if (known) {
      noteSchemaChange(true);
      forgetIndexesTried();
    }
  } catch (...) {
  }
}

void noteSchemaDDL(std::string_view sql, bool& removes) noexcept {
  if (ddlRemovesObjects(sql)) {
    removes = true;
    // A dropped index stays as the once-per-database record has it (it is
    // not made again behind an operator's back); a dropped table takes its
    // indexes with it.
    std::string_view t = core::text::trim_space(sql);
    const bool indexOnly = t.size() >= 10 && core::text::ascii_lower(t.substr(0, 10)) == "drop index";
    if (!indexOnly) forgetIndexesTried();
  }
  noteSchemaChange(removes);
}

bool ddlRemovesObjects(std::string_view sql) noexcept {
  std::string up;
  up.reserve(sql.size() + 2);
  up.push_back(' ');
  for (char ch : sql) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch == '\n' || ch == '\r' || ch == '\t' || ch == '"') ch = ' ';
    up.push_back(ch);
  }
  up.push_back(' ');
  std::string_view t = core::text::trim_space(up);
  if (t.starts_with("DROP") || t.starts_with("RECREATE")) return true;
  if (t.starts_with("ALTER") || t.starts_with("CREATE OR ALTER")) {
    return up.find(" DROP ") != std::string::npos || up.find(" TO ") != std::string::npos;
  }
  return false;
}

void schemaCacheForget(const std::shared_ptr<Database>& db, std::string_view kind, std::string_view a,
                       std::string_view b) {
  if (!db) return;
  std::string key = schemaCacheKeyFor(kind, a, b);
  Cache& c = cache();
  std::unique_lock lk(c.mu);
  if (HandleEntries* e = entries_of(c, db)) e->keys.erase(key);
}

void schemaCacheForgetTable(const std::shared_ptr<Database>& db, std::string_view table) {
  if (!db) return;
  const std::string table_key = schemaCacheKeyFor(kSchemaTable, table);
  // With an empty column the key is "column\x1fTABLE\x1f": the prefix of
  // every column of the table.
  const std::string column_prefix = schemaCacheKeyFor(kSchemaColumn, table);
  std::string index_prefix(kSchemaIndex);
  index_prefix.push_back('\x1f');
  Cache& c = cache();
  std::unique_lock lk(c.mu);
  HandleEntries* e = entries_of(c, db);
  if (!e) return;
  std::erase_if(e->keys, [&](const std::string& k) {
    return k == table_key || k.starts_with(column_prefix) || k.starts_with(index_prefix);
  });
}

void withSchemaDDLLock(const std::function<void()>& fn) {
  std::lock_guard lk(g_ddl_mu);
  fn();
}

std::mutex& schemaEnsureMu() {
  static std::mutex mu;
  return mu;
}

}  // namespace qorvan::db
