#pragma once
// Schema on demand: probes of the Firebird system tables and the operations
// that add a missing column or index.
//
// A feature's schema routine (ensureWarehouseSchema, ...) runs, in order:
// tableExists; when absent its CREATE TABLE (an "already exists" error counts
// as success, see is_already_exists); ensureColumn for every column an older
// copy of the table may lack; its indexes through ensureUniqueIndex /
// ensureCreateIndexFromDDL, or ensureIndexOncePerDatabase when optional.
// Every probe and change runs on the handle in a transaction of its own,
// never in the caller's, before the business transaction starts.
//
// Names are passed in full; long names reach the system tables in their short
// form. A stored name matches the name as passed or its upper-cased form. A
// name with white space around it finds nothing. Errors are thrown.
#include <array>
#include <cstdint>
#include <span>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/schema_cache.hpp"

namespace qorvan::db {

class Database;
class Querier;
class Tx;

using TableExistsQuery = std::function<bool(const core::Context&, const std::shared_ptr<Database>&, std::string_view)>;

// A non-system table or view of that name.
bool tableExists(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view name);
// The cached frame around a table probe: a cache hit answers at once, a
// positive answer of query is stored.
bool tableExistsWithQuery(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view name,
                          const TableExistsQuery& query);
bool columnExists(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view table,
                  std::string_view column);
// Any index of that name, system indexes included, whatever its table.
bool indexExists(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view name);
// A probe inside the caller's transaction, uncached; a failure reads absent.
bool tableExistsQuick(const core::Context& ctx, Tx& tx, std::string_view name);
// tableExists on the querier's handle, or tableExistsQuick in its
// transaction.
bool tableExists(const core::Context& ctx, const Querier& q, std::string_view name);

// A schema answer read inside a transaction (a probe the business
// transaction makes), remembered for the transaction's handle until this
// process next runs DDL. probe gives nothing for an answer not to keep (a
// failed read).
int64_t rememberedTxAnswer(const core::Context& ctx, Tx& tx, std::string_view key,
                           const std::function<std::optional<int64_t>()>& probe);

// The database's file name as the server knows it, trimmed and lower-cased;
// empty when it cannot be read. Keys per-database records of work done once.
std::string databaseIdentity(const core::Context& ctx, const std::shared_ptr<Database>& db);

// Adds the column when missing. ddl is a column definition ("INTEGER",
// "BOOLEAN DEFAULT TRUE") or a whole statement beginning with ALTER TABLE.
void ensureColumn(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view table,
                  std::string_view column, std::string_view ddl);

// A unique-key or primary-key violation; false for no error.
bool isUniqueConstraintErr(const std::exception* err) noexcept;

// Creates the named index from its statement when missing.
void ensureUniqueIndex(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view name,
                       std::string_view ddl);
// The same with the name taken from the statement; a statement without a
// quoted name runs every time, unchecked.
void ensureCreateIndexFromDDL(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view ddl);
// An index tried at most once per database in this process (an empty
// indexName is taken from the statement; table names it in the log and lets
// dropTable forget it): once found, made or failed, later calls on that
// database run nothing. A failure is logged once for that database and the
// database goes on without the index; a failed probe, or a request that
// ended, records nothing and the next call tries again. Never throws.
void ensureIndexOncePerDatabase(const core::Context& ctx, const std::shared_ptr<Database>& db,
                                std::string_view indexName, std::string_view table, std::string_view ddl) noexcept;
// Forgets what ensureIndexOncePerDatabase recorded for the database (its
// schema was replaced, as by a restore): the next call of each probes again.
void forgetIndexesTriedOn(const core::Context& ctx, const std::shared_ptr<Database>& db);
// Logs an index creation failure at most once per index name per database.
void logIndexCreateFailureOnce(const core::Context& ctx, const std::shared_ptr<Database>& db,
                               std::string_view indexName, std::string_view table, const std::exception* err);
// An optional index over one or two columns of a table.
struct QueryIndex {
  const char* index;
  const char* table;
  std::array<const char*, 2> columns;  // the second may be null
};
// Each index where its table exists, once per database (ensureIndexOncePerDatabase).
void ensureQueryIndexes(const core::Context& ctx, const std::shared_ptr<Database>& db,
                        std::span<const QueryIndex> indexes) noexcept;

// The quoted index name of a CREATE [UNIQUE] [ASC[ENDING] | DESC[ENDING]]
// INDEX statement (leftmost match, keywords in any case), or nothing.
std::optional<std::string> createIndexName(std::string_view ddl);

// Dropping and renaming through these keeps the positive cache true: the
// object stops reading as present on the handle once the change succeeds
// (a dropped table's indexes are tried again on that database too).
void dropTable(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view table);
void dropColumn(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view table,
                std::string_view column);
void renameColumn(const core::Context& ctx, const std::shared_ptr<Database>& db, std::string_view table,
                  std::string_view from, std::string_view to);

// Statements this module has sent to the database since the process started
// (tests count them).
uint64_t schemaProbeCount() noexcept;  // system-table probes
uint64_t schemaDDLCount() noexcept;    // ALTER TABLE / CREATE INDEX / drops

}  // namespace qorvan::db
