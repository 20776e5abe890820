/*
 * Answers whether a table, column or index exists in a Firebird database, and adds, drops or
 * renames these objects on demand. The handle-based checks go to the schema cache first and query
 * the system tables only when it has no answer; checks inside a caller's transaction use a
 * separate memory tied to that transaction's handle. The ensure functions check without a lock,
 * take a turn for the object, then check again under the DDL lock before running a statement,
 * since another caller may have made the object in between. Process-wide records, keyed by the
 * database identity that handleIdentity finds, hold which indexes were settled and which failures
 * were logged. DDL must succeed before a cache or record is changed to match it.
 */
#include "db/schema.hpp"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/log.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "db/ensure_once.hpp"
#include "db/error.hpp"
#include "db/handle_identity.hpp"
#include "db/lease_check_internal.hpp"
#include "db/names.hpp"
#include "db/querier.hpp"
#include "db/schema_events.hpp"

namespace qorvan::db {
namespace {

// Raised before the statement is sent, so a failed probe counts too. The identity query in
// databaseIdentity is not counted, nor is a query passed to tableExistsWithQuery unless it goes
// through count().
std::atomic<uint64_t> g_probes{0};
std::atomic<uint64_t> g_ddl{0};

// Changes only the bytes a to z; other bytes, UTF-8 sequences included, pass through as they are,
// whatever the locale.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string lower_ascii(std::string_view s) { return core::text::ascii_lower(s); }

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Firebird ignores trailing blanks when it compares texts, so "salesInvoice "
// would match salesInvoice; such a name is absent here without a query.
bool padded(std::string_view name) { return core::text::trim_space(name).size() != name.size(); }

// Expects a query whose first column is a number. No row, or a NULL there, reads as 0; a failed
// query throws, so callers never mistake a failure for an absent object.
int64_t count(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view sql, Params params) {
  ++g_probes;
  const ApartStep probe;
  auto row = db->query_row(ctx, sql, params);
  return row && !row->is_null(0) ? row->get_int64(0) : 0;
}

void run_ddl(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view sql) {
  ++g_ddl;
  db->exec_ddl(ctx, sql);
}

// Both spellings are bound because Firebird stores an unquoted name in upper case and a quoted one
// as written: salesInvoice is looked up as SALESINVOICE and as salesInvoice, each through
// shortName. TRIM is needed because system tables may pad names with blanks, and COALESCE makes a
// NULL system flag count as a user relation.
bool relation_probe(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view name) {
  if (padded(name)) return false;
  return count(ctx, db,
               "SELECT COUNT(*) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
               "AND TRIM(BOTH FROM RDB$RELATION_NAME) IN (?, ?)",
               {shortName(upper_ascii(name)), shortName(name)}) > 0;
}

// Index names per database in this process, keyed by database identity so
// that every database the process serves has its own; each entry keeps the
// index's table, so a dropped table's indexes are forgotten with it.
class IndexRecord {
 public:
  bool contains(const std::string& database, std::string_view index) {
    std::lock_guard lk(mu_);
    return entries_.contains({database, std::string(index)});
  }
  // True when the entry is new.
  bool insert(const std::string& database, std::string_view index, std::string_view table) {
    // An existing entry stays as it is, so the table given by the first insert is the one
    // forgetTable later compares with. The table is trimmed and upper-cased here and there alike,
    // so the two match in any letter case; the index name is compared exactly.
    std::lock_guard lk(mu_);
    return entries_.emplace(std::pair{database, std::string(index)}, upper_ascii(core::text::trim_space(table))).second;
  }
  void forgetTable(const std::string& database, std::string_view table) {
    const std::string t = upper_ascii(core::text::trim_space(table));
    std::lock_guard lk(mu_);
    std::erase_if(entries_, [&](const auto& e) { return e.first.first == database && e.second == t; });
  }
  void forgetDatabase(const std::string& database) {
    std::lock_guard lk(mu_);
    std::erase_if(entries_, [&](const auto& e) { return e.first.first == database; });
  }
  void forgetAll() {
    std::lock_guard lk(mu_);
    entries_.clear();
  }

 private:
  std::mutex mu_;
  // Maps (database identity, index name) to the normalised table name, which is empty when the
  // caller had none to give.
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

// Indexes that need no further attempt: found, made, or failed for a reason that counts as final.
// The object is never freed, so a late call during process exit still finds it alive.
IndexRecord& indexes_tried() {
  static IndexRecord* r = new IndexRecord();
  return *r;
}

// Kept apart from indexes_tried, so that forgetting the attempts brings a new attempt but not a
// second log line for the same index and database.
IndexRecord& index_failures_logged() {
  static IndexRecord* r = new IndexRecord();
  return *r;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The word at p (any letter case) followed by at least one blank; moves p
// past both.
bool take_word(std::string_view s, size_t& p, std::string_view word) {
  // The size must exceed the word by at least one character, the blank checked below. This also
  // keeps s[q] in range. The subtraction cannot wrap as long as p is at most s.size(), which holds
  // for every p this function leaves behind.
  if (s.size() - p <= word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = s[p + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[i]) return false;
  }
  size_t q = p + word.size();
  if (!is_space(s[q])) return false;
  while (q < s.size() && is_space(s[q])) ++q;
  p = q;
  return true;
}

// The first column must not be null; a null second one gives a single-column index. Columns {"A",
// "B"} give the list (A, B), each name passed through quote_ident.
std::string query_index_ddl(const QueryIndex& d) {
  std::string cols = quote_ident(d.columns[0]);
  if (d.columns[1]) cols += ", " + quote_ident(d.columns[1]);
  return fmt::format("CREATE INDEX {} ON {} ({})", quote_ident(d.index), quote_ident(d.table), cols);
}

}  // namespace

uint64_t schemaProbeCount() noexcept { return g_probes.load(); }
uint64_t schemaDDLCount() noexcept { return g_ddl.load(); }

// A present answer is stored without a generation, an absent one with the generation read before
// the query. If query throws, neither is stored and the error reaches the caller.
bool tableExistsWithQuery(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view name,
                          const TableExistsQuery& query) {
  if (padded(name)) return false;
  if (schemaCacheHit(db, kSchemaTable, name)) return true;
  if (schemaCacheAbsent(db, kSchemaTable, name)) return false;
  // Taken before the query so that an absent answer is tied to the schema state it was read from.
  // Read afterwards, it could pass off an old answer as one about a newer schema.
  const uint64_t gen = schemaGeneration();
  bool present = false;
  {
    const ApartStep probe;
    present = query(ctx, db, name);
  }
  if (present) schemaCacheStore(db, kSchemaTable, name);
  else schemaCacheStoreAbsent(db, gen, kSchemaTable, name);
  return present;
}

bool tableExists(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view name) {
  return tableExistsWithQuery(ctx, db, name, relation_probe);
}

// The join to RDB$RELATIONS is there for the system flag, which belongs to the relation. Table and
// column are each matched in two spellings, so the four parameters must stay in the order table,
// table, column, column.
bool columnExists(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view table,
                  std::string_view column) {
  if (padded(table) || padded(column)) return false;
  if (schemaCacheHit(db, kSchemaColumn, table, column)) return true;
  if (schemaCacheAbsent(db, kSchemaColumn, table, column)) return false;
  const uint64_t gen = schemaGeneration();
  bool present =
      count(ctx, db,
            "SELECT COUNT(*) FROM RDB$RELATION_FIELDS rf "
            "JOIN RDB$RELATIONS r ON r.RDB$RELATION_NAME = rf.RDB$RELATION_NAME "
            "WHERE COALESCE(r.RDB$SYSTEM_FLAG, 0) = 0 "
            "AND TRIM(BOTH FROM r.RDB$RELATION_NAME) IN (?, ?) "
            "AND TRIM(BOTH FROM rf.RDB$FIELD_NAME) IN (?, ?)",
            {shortName(upper_ascii(table)), shortName(table), shortName(upper_ascii(column)), shortName(column)}) > 0;
  if (present) schemaCacheStore(db, kSchemaColumn, table, column);
  else schemaCacheStoreAbsent(db, gen, kSchemaColumn, table, column);
  return present;
}

// Unlike the table and column probes, this has no filter on the system flag and does not look at
// the owning table, so a same-named index elsewhere counts as present.
bool indexExists(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view name) {
  if (padded(name)) return false;
  if (schemaCacheHit(db, kSchemaIndex, name)) return true;
  if (schemaCacheAbsent(db, kSchemaIndex, name)) return false;
  const uint64_t gen = schemaGeneration();
  bool present = count(ctx, db, "SELECT COUNT(*) FROM RDB$INDICES WHERE TRIM(BOTH FROM RDB$INDEX_NAME) IN (?, ?)",
                       {shortName(name), shortName(upper_ascii(name))}) > 0;
  if (present) schemaCacheStore(db, kSchemaIndex, name);
  else schemaCacheStoreAbsent(db, gen, kSchemaIndex, name);
  return present;
}

namespace {

struct TxAnswers {
  std::shared_mutex mu;
  // Per transaction handle, each key maps to (schema generation, answer). Ordering by owner rather
  // than by address keeps the place of an expired handle stable, so it can still be erased, and a
  // new handle at a reused address does not inherit old answers.
  std::map<std::weak_ptr<const void>, std::unordered_map<std::string, std::pair<uint64_t, int64_t>>,
           std::owner_less<std::weak_ptr<const void>>>
      by_handle;
};

TxAnswers& txAnswers() {
  static TxAnswers* a = new TxAnswers();
  return *a;
}

}  // namespace

// The lock is not held while probe runs, so two threads may both probe the same key; the later
// write wins. With the cache disabled, probe runs on every call. A probe that gives nothing yields
// 0, which the caller cannot tell from a real 0.
int64_t rememberedTxAnswer(const core::Context& ctx, Tx& tx, std::string_view key,
                           const std::function<std::optional<int64_t>()>& probe) {
  (void)ctx;
  const bool use = !schemaCacheDisabled();
  const std::weak_ptr<const void> handle = tx.handle_token();
  const uint64_t gen = schemaGeneration();
  TxAnswers& a = txAnswers();
  if (use) {
    std::shared_lock lk(a.mu);
    auto h = a.by_handle.find(handle);
    if (h != a.by_handle.end()) {
      auto it = h->second.find(std::string(key));
      // An answer from another generation is passed over, not erased; the next successful probe of
      // the key overwrites it.
      if (it != h->second.end() && it->second.first == gen) return it->second.second;
    }
  }
  std::optional<int64_t> v = probe();
  if (!v) return 0;
  if (use && !handle.expired()) {
    std::unique_lock lk(a.mu);
    // If the generation moved while probe ran, the answer may describe the schema before the
    // change. It is still returned to this caller but not kept.
    if (schemaGeneration() == gen) {
      // Dead handles are swept only here, when an answer is stored, so the map does not grow with
      // each handle ever used.
      for (auto i = a.by_handle.begin(); i != a.by_handle.end();) {
        if (i->first.expired()) i = a.by_handle.erase(i);
        else ++i;
      }
      a.by_handle[handle][std::string(key)] = {gen, *v};
    }
  }
  return *v;
}

// Probes the upper-cased name first and stops at the first match, so it sends one or two queries.
// It has no system-flag filter, so a system table also reads as present, unlike in tableExists on
// a handle. The key prefix keeps these answers apart from other uses of rememberedTxAnswer.
bool tableExistsQuick(const core::Context& ctx, Tx& tx, std::string_view name) {
  if (padded(name)) return false;
  constexpr std::string_view sql = "SELECT COUNT(*) FROM RDB$RELATIONS WHERE TRIM(BOTH FROM RDB$RELATION_NAME) = ?";
  // A failed read answers absent and is not remembered.
  return rememberedTxAnswer(ctx, tx, "tableExistsQuick\x1f" + std::string(name), [&]() -> std::optional<int64_t> {
           try {
             for (std::string bound : {shortName(upper_ascii(name)), shortName(name)}) {
               ++g_probes;
               auto row = tx.query_row(ctx, sql, {std::move(bound)});
               if (row && !row->is_null(0) && row->get_int64(0) > 0) return 1;
             }
             return 0;
           } catch (const std::exception&) {
             return std::nullopt;
           }
         }) != 0;
}

bool tableExists(const core::Context& ctx, const Querier& q, std::string_view name) {
  return q.tx() ? tableExistsQuick(ctx, *q.tx(), name) : tableExists(ctx, q.db(), name);
}

// Any standard exception gives the empty string, the same as a missing row or a NULL name. Callers
// must treat empty as unknown and not use it as a shared key.
std::string databaseIdentity(const core::Context& ctx, const std::shared_ptr<Database>& db) {
  try {
    const ApartStep probe;
    auto row = db->query_row(ctx, "SELECT TRIM(MON$DATABASE_NAME) FROM MON$DATABASE");
    if (!row || row->is_null(0)) return {};
    return core::text::to_lower(core::text::trim_space(row->get_string(0)));
  } catch (const std::exception&) {
    return {};
  }
}

namespace {
// Kept past static destruction: every schema routine asks it, background
// work included, while the process ends.
struct Identities {
  std::mutex mu;
  // Keyed by weak pointer, so remembering an identity does not keep its Database alive.
  std::map<std::weak_ptr<Database>, std::string, std::owner_less<std::weak_ptr<Database>>> byHandle;
};
Identities& identityTable() {
  static Identities* t = new Identities();
  return *t;
}
}  // namespace

// Queries the server at most once per handle after a success. The lock is released during the
// query, so two threads may both ask; emplace then keeps the first entry. An empty identity is not
// stored, and the next call asks again.
std::string handleIdentity(const core::Context& ctx, const std::shared_ptr<Database>& db) {
  Identities& t = identityTable();
  auto& identities = t.byHandle;
  {
    std::lock_guard lk(t.mu);
    auto it = identities.find(db);
    if (it != identities.end()) return it->second;
  }
  std::string id = databaseIdentity(ctx, db);
  if (id.empty()) return id;
  std::lock_guard lk(t.mu);
  for (auto it = identities.begin(); it != identities.end();) {
    if (it->first.expired()) {
      it = identities.erase(it);
    } else {
      ++it;
    }
  }
  identities.emplace(db, id);
  return id;
}

void ensureColumn(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view table,
                  std::string_view column, std::string_view ddl) {
  if (columnExists(ctx, db, table, column)) return;
  const SchemaTurn turn(ctx, db, columnTurnKey(table, column));
  withSchemaDDLLock([&] {
    // Second check, now under the turn and the lock: a caller that waited here finds the column
    // another one has just added and returns without DDL.
    if (columnExists(ctx, db, table, column)) return;
    std::string_view def = core::text::trim_space(ddl);
    std::string stmt;
    // The prefix test takes any letter case but exactly one blank between the two words. Any other
    // text is treated as a definition: INTEGER for column C of table T becomes ALTER TABLE T ADD C
    // INTEGER, with both names quoted.
    if (def.size() >= 11 && upper_ascii(def.substr(0, 11)) == "ALTER TABLE") {
      stmt = std::string(def);
    } else {
      stmt = fmt::format("ALTER TABLE {} ADD {} {}", quote_ident(table), quote_ident(column), def);
    }
    try {
      run_ddl(ctx, db, stmt);
    } catch (const std::exception& e) {
      // Firebird 3 refuses an existing column with "unsuccessful metadata
      // update ... RDB$RELATION_FIELDS": only a column that is really there
      // makes that a success.
      const std::string t = lower_ascii(e.what());
      bool tolerated = false;
      for (std::string_view w : {"already", "duplicate", "unsuccessful", "unique", "rdb$relation_fields"})
        if (contains(t, w)) tolerated = true;
      // The message words alone do not prove success, since "unsuccessful" also appears for other
      // metadata failures. A failed check here leaves present false.
      if (tolerated) {
        bool present = false;
        try {
          present = columnExists(ctx, db, table, column);
        } catch (const std::exception&) {
        }
        if (present) return;
      }
      // The inner catch has ended by now, so this rethrows the original DDL error and not one from
      // the check.
      throw;
    }
    schemaCacheStore(db, kSchemaColumn, table, column);
  });
}

// Decides by message text, in any letter case. Firebird's "violation of PRIMARY or UNIQUE KEY
// constraint" matches through "unique", which is how primary keys are covered too.
bool isUniqueConstraintErr(const std::exception* err) noexcept {
  if (!err) return false;
  const std::string t = lower_ascii(err->what());
  return contains(t, "unique") || contains(t, "duplicate value");
}

namespace {

// Makes the index under its turn and the DDL lock unless it is there by
// then, and records it. A failed statement goes to failed (inside the
// catch, so that it may rethrow), which says whether the index is recorded
// all the same.
template <typename Failed>
void createIndexInTurn(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view name,
                       std::string_view ddl, Failed&& failed) {
  const SchemaTurn turn(ctx, db, indexTurnKey(name));
  withSchemaDDLLock([&] {
    if (indexExists(ctx, db, name)) return;
    try {
      run_ddl(ctx, db, ddl);
    } catch (const std::exception& e) {
      // A false result leaves the schema cache without the index, so a later indexExists does not
      // take the failed statement for a success.
      if (!failed(e)) return;
    }
    schemaCacheStore(db, kSchemaIndex, name);
  });
}

}  // namespace

void ensureUniqueIndex(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view name,
                       std::string_view ddl) {
  if (indexExists(ctx, db, name)) return;
  createIndexInTurn(ctx, db, name, ddl, [](const std::exception& e) {
    if (!contains(lower_ascii(e.what()), "already exists")) throw;
    return true;
  });
}

// Duplicate rows are logged and swallowed, so the caller goes on without the unique index. Other
// errors are thrown, except "already exists", which counts as success.
void ensureCreateIndexFromDDL(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view ddl) {
  std::optional<std::string> name = createIndexName(ddl);
  if (!name) {
    run_ddl(ctx, db, ddl);
    return;
  }
  if (indexExists(ctx, db, *name)) return;
  createIndexInTurn(ctx, db, *name, ddl, [&](const std::exception& e) {
    const std::string t = lower_ascii(e.what());
    if (contains(t, "already exists")) return true;
    // Rows that break a unique index: the next call tries again.
    if (!contains(t, "duplicate")) throw;
    logIndexCreateFailureOnce(ctx, db, *name, "", &e);
    return false;
  });
}

// Two records work together here: the schema cache holds indexes that exist, while indexes_tried
// also holds those whose creation failed for good. That second record is what stops a hopeless
// statement from running on every call.
void ensureIndexOncePerDatabase(const core::Context& ctx, const std::shared_ptr<Database>& db,
                                std::string_view indexName, std::string_view table, std::string_view ddl) noexcept {
  try {
    std::string name(indexName);
    if (name.empty()) name = createIndexName(ddl).value_or("");
    if (name.empty()) return;
    // A database whose name cannot be read is not remembered: each call
    // looks again.
    const std::string database = handleIdentity(ctx, db);
    if (!database.empty() && indexes_tried().contains(database, name)) return;
    // A failed probe or an ended request escapes to the catch below and
    // records nothing.
    bool settled = true;
    if (!indexExists(ctx, db, name)) {
      createIndexInTurn(ctx, db, name, ddl, [&](const std::exception& e) {
        if (!ctx.err().empty()) throw;  // an ended request proves nothing about the data
        if (contains(lower_ascii(e.what()), "already exists")) return true;
        logIndexCreateFailureOnce(ctx, db, name, table, &e);
        // A table busy with other attachments' work (object in use, a
        // lock) proves nothing: the next call tries again, or a unique
        // index would be missing for the process's life.
        settled = !is_object_in_use(e) && !is_lock_conflict(e);
        return false;
      });
    }
    if (settled && !database.empty()) indexes_tried().insert(database, name, table);
  } catch (...) {
  }
}

void forgetIndexesTried() noexcept {
  try {
    indexes_tried().forgetAll();
  } catch (...) {
  }
}

// When the identity cannot be read, the index records stay, but forgetEnsures still runs.
void forgetIndexesTriedOn(const core::Context& ctx, const std::shared_ptr<Database>& db) {
  const std::string database = handleIdentity(ctx, db);
  if (!database.empty()) indexes_tried().forgetDatabase(database);
  // The routines that make them run again too.
  forgetEnsures();
}

void logIndexCreateFailureOnce(const core::Context& ctx, const std::shared_ptr<Database>& db,
                               std::string_view indexName, std::string_view table, const std::exception* err) {
  if (indexName.empty() || !err) return;
  std::string database = db ? handleIdentity(ctx, db) : std::string();
  // With no identity, the DSN text stands in as the key, so that failures on different databases
  // are still told apart.
  if (database.empty() && db) database = db->masked_dsn();
  // The insert doubles as the test: only the caller that adds the entry goes on to log, even when
  // several threads fail at once.
  if (!index_failures_logged().insert(database, indexName, table)) return;
  const std::string on = table.empty() ? std::string() : " on " + core::text::quote(table);
  core::log_warn("schema: CREATE INDEX {}{} failed, logged once for database {}: {}", core::text::quote(indexName), on,
                 core::text::quote(database), err->what());
}

// Each index has its own handling of errors: a failed table probe or statement build skips that
// entry and the loop goes on. A missing table records nothing, so its indexes are made by a later
// call once the table exists.
void ensureQueryIndexes(const core::Context& ctx, const std::shared_ptr<Database>& db,
                        std::span<const QueryIndex> indexes) noexcept {
  std::string database;
  try {
    database = handleIdentity(ctx, db);
  } catch (...) {
  }
  for (const QueryIndex& d : indexes) {
    // Settled on this database: not even the table is probed.
    if (!database.empty() && indexes_tried().contains(database, d.index)) continue;
    bool present = false;
    try {
      present = tableExists(ctx, db, d.table);
    } catch (...) {
      continue;
    }
    if (!present) continue;
    std::string ddl;
    try {
      ddl = query_index_ddl(d);
    } catch (...) {
      continue;
    }
    ensureIndexOncePerDatabase(ctx, db, d.index, d.table, ddl);
  }
}

// Traced on create unique index "UX_A" on ...: CREATE moves p to 7, UNIQUE to 14, INDEX to 20,
// where the opening quote stands; the closing quote is at 25, so the four characters between are
// returned. An unquoted or empty name makes the scan go on from the next start.
std::optional<std::string> createIndexName(std::string_view ddl) {
  // The first CREATE [UNIQUE] [ASC[ENDING] | DESC[ENDING]] INDEX "name",
  // blanks between the words.
  for (size_t start = 0; start < ddl.size(); ++start) {
    size_t p = start;
    if (!take_word(ddl, p, "CREATE")) continue;
    take_word(ddl, p, "UNIQUE");
    for (std::string_view order : {"ASCENDING", "ASC", "DESCENDING", "DESC"}) {
      // A word matches only when a blank follows, so ASC does not match the beginning of
      // ASCENDING. When no order word is there, p stays where it was.
      if (take_word(ddl, p, order)) break;
    }
    if (!take_word(ddl, p, "INDEX")) continue;
    if (p >= ddl.size() || ddl[p] != '"') continue;
    size_t close = ddl.find('"', p + 1);
    if (close == std::string_view::npos || close == p + 1) continue;
    return std::string(ddl.substr(p + 1, close - p - 1));
  }
  return std::nullopt;
}

// If the DROP fails, it throws before anything is forgotten, and the records go on describing the
// table that is still there. Clearing indexes_tried matters when the table is created again:
// without it, its optional indexes would be taken as settled and never made.
void dropTable(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view table) {
  withSchemaDDLLock([&] {
    run_ddl(ctx, db, "DROP TABLE " + quote_ident(table));
    schemaCacheForgetTable(db, table);
    const std::string database = handleIdentity(ctx, db);
    if (!database.empty()) indexes_tried().forgetTable(database, table);
  });
}

void dropColumn(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view table,
                std::string_view column) {
  withSchemaDDLLock([&] {
    run_ddl(ctx, db, fmt::format("ALTER TABLE {} DROP {}", quote_ident(table), quote_ident(column)));
    schemaCacheForget(db, kSchemaColumn, table, column);
  });
}

// Only the old name is dropped from the cache, after the statement succeeds; the new name is not
// stored here.
void renameColumn(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view table,
                  std::string_view from, std::string_view to) {
  withSchemaDDLLock([&] {
    run_ddl(ctx, db,
            fmt::format("ALTER TABLE {} ALTER COLUMN {} TO {}", quote_ident(table), quote_ident(from), quote_ident(to)));
    schemaCacheForget(db, kSchemaColumn, table, from);
  });
}

}  // namespace qorvan::db
