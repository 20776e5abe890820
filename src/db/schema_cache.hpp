#pragma once
// The positive schema cache and the DDL lock.
//
// Schema probes run before nearly every handler operation, so a table,
// column or index once seen to exist is remembered for the handle it was seen
// on and later probes answer without a query. Only handles held by a shared
// pool take part; absent answers are never remembered. Setting
// QORVAN_SCHEMA_CACHE to "0" (after trimming) switches the cache off.
//
// Lock order: schemaEnsureMu() before the DDL lock; nothing run under the
// DDL lock takes either lock again.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace qorvan::db {

class Database;

// Kinds of cached answers.
inline constexpr std::string_view kSchemaTable = "table";
inline constexpr std::string_view kSchemaColumn = "column";
inline constexpr std::string_view kSchemaIndex = "index";

// True when the trimmed QORVAN_SCHEMA_CACHE is exactly "0"; read afresh on
// every call.
bool schemaCacheDisabled();

// Whether a handle is held by a shared pool (main or files). The pool layer
// installs it at start-up; until then no handle is eligible.
using SchemaCachePoolCheck = bool (*)(const std::shared_ptr<Database>&);
void setSchemaCachePoolCheck(SchemaCachePoolCheck check);

// False for an empty or closed handle or one that no shared pool holds.
bool schemaCacheEligible(const std::shared_ptr<Database>& db);

// The cache key of an answer: kind as passed, a and b trimmed and
// upper-cased (b is the column for kind "column", else empty).
std::string schemaCacheKeyFor(std::string_view kind, std::string_view a, std::string_view b = {});

bool schemaCacheHit(const std::shared_ptr<Database>& db, std::string_view kind, std::string_view a,
                    std::string_view b = {});
void schemaCacheStore(const std::shared_ptr<Database>& db, std::string_view kind, std::string_view a,
                      std::string_view b = {});

// For routines that drop or rename objects: the object stops reading as
// present on this handle. These work whatever the setting says, so an entry
// stored earlier never outlives its object.
void schemaCacheForget(const std::shared_ptr<Database>& db, std::string_view kind, std::string_view a,
                       std::string_view b = {});
// Forgets the table, all its columns and every index of the handle (the
// index entries do not say which table they belong to, and dropping a table
// drops its indexes).
void schemaCacheForgetTable(const std::shared_ptr<Database>& db, std::string_view table);

// Probes that found nothing, remembered the same way (same handles, same
// switch) until this process next runs any DDL.
bool schemaCacheAbsent(const std::shared_ptr<Database>& db, std::string_view kind, std::string_view a,
                       std::string_view b = {});
// generation: schemaGeneration() read before the probe ran; a DDL since
// then leaves the answer unrecorded.
void schemaCacheStoreAbsent(const std::shared_ptr<Database>& db, uint64_t generation, std::string_view kind,
                            std::string_view a, std::string_view b = {});

// Forgets the absent answers of the handle (another process may have made
// the objects since).
void schemaCacheForgetAbsent(const std::shared_ptr<Database>& db) noexcept;

// The statement layer reports every DDL it runs here, and every statement
// that failed because a table or column it names is missing. Any DDL ends
// what absent probes and remembered schema routines say; a DDL that removes
// or renames objects (and a missing object) also ends the present answers of
// every handle. The generation counts these events.
void noteSchemaChange(bool removesObjects) noexcept;
uint64_t schemaGeneration() noexcept;

// The oldest generation whose remembered schema routines still hold: the
// present one, unless the last changes noted were taken back (below).
uint64_t schemaGenerationHeldFrom() noexcept;
// Whether what was remembered in generation (schemaGeneration() read then)
// still holds.
bool schemaGenerationHolds(uint64_t generation) noexcept;

// Watches a schema step on this thread whose DDL may fail and change
// nothing (a unique index that the rows cannot take). Told so, it takes back
// the changes noted while it ran where this thread noted all of them and
// none removed objects: routines remembered before it hold again.
class SchemaChangeWatch {
 public:
  SchemaChangeWatch() noexcept;
  SchemaChangeWatch(const SchemaChangeWatch&) = delete;
  SchemaChangeWatch& operator=(const SchemaChangeWatch&) = delete;
  // Whether this thread noted a change since the watch began.
  bool sawChanges() const noexcept;
  // The step's DDL failed and left the schema as it was.
  void changedNothing() noexcept;

 private:
  uint64_t generation_, heldFrom_, removals_, ownChanges_;
};
// Whether a DDL text may remove or rename an object (DROP, RECREATE, an
// ALTER that drops or renames).
bool ddlRemovesObjects(std::string_view sql) noexcept;

// Runs fn while holding the process-wide DDL lock; an exception of fn passes
// through unchanged and the lock is released on every way out. Not
// re-entrant.
void withSchemaDDLLock(const std::function<void()>& fn);

// Held for their whole run by the few schema routines that must not run
// beside themselves (the bootstrap audit, the currency schema, the
// point-of-sale cash module); always taken before the DDL lock.
std::mutex& schemaEnsureMu();

}  // namespace qorvan::db
