/*
 * Opens a separate connection to a main database file and runs a fixed series of read-only checks
 * on it, reporting the first failure as an exception. The path-based entry points own the
 * connection and its time limit, and then hand over to the check that works on any open
 * connection. Within it, table checks come before the queries that use those tables, so a missing
 * table mostly shows as a named code instead of a raw database error.
 */
#include "installation/operational_db_probe.hpp"

#include <fmt/format.h>

#include <string>

#include "core/config.hpp"
#include "core/dsn.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "session/pool_profile.hpp"
#include "installation/first_run_check.hpp"
#include "installation/codes.hpp"

namespace qorvan::setup {
namespace {

// Tests in list order and stops at the first gap; a missing "branch" throws "branchTableMissing".
// The order of the list therefore decides which code a caller sees.
void requireTables(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                   std::initializer_list<std::string_view> tables) {
  for (std::string_view t : tables) {
    if (!relationExists(ctx, db, t)) throw core::Error(fmt::format("{}TableMissing", t));
  }
}

int64_t countOf(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view sql) {
  auto row = db->query_row(ctx, sql);
  return row ? row->get_int64(0) : 0;
}

// Shared so that the count and the list probe agree on which rows are live. IS DISTINCT FROM TRUE
// also keeps rows whose deleted mark is NULL, which a plain <> TRUE would drop. The leading space
// lets it follow a select list directly.
constexpr std::string_view kLiveCurrency =
    " FROM \"currency\" WHERE \"currencyIsDeleted\" IS DISTINCT FROM TRUE AND COALESCE(\"currencyType\", 0) = 0";

}  // namespace

// Firebird pads catalogue names with blanks, hence the TRIM. Case is ignored here but not in the
// quoted names of the other queries, so a table stored as "Currency" passes this test and fails
// there.
bool relationExists(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table) {
  auto row = db->query_row(ctx,
                           "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0 "
                           "AND LOWER(TRIM(RDB$RELATION_NAME)) = CAST(? AS VARCHAR(63))",
                           {core::text::to_lower(core::text::trim_space(table))});
  return row && row->get_int64(0) > 0;
}

void probeCurrencyListQuery(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  auto first = db->query_row(ctx,
                             "SELECT FIRST 1 \"currencyId\", COALESCE(\"currencyTxt\", ''), "
                             "COALESCE(\"currencyTxt2\", ''), COALESCE(\"currencyValue\", 0), "
                             "CAST(COALESCE(\"currencyDateTime\", CURRENT_TIMESTAMP) AS TIMESTAMP)" +
                                 std::string(kLiveCurrency) + " ORDER BY \"currencyId\"");
  // An id that is NULL, zero or negative counts as no seed row.
  if (!first || first->opt_int64(0).value_or(0) <= 0) throw core::Error::coded(codes::kCurrencySeedMissing);
}

void validateOperationalDatabaseConn(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  requireTables(ctx, db, {"currency", "warehouse", "branch"});
  if (countOf(ctx, db, "SELECT COUNT(*)" + std::string(kLiveCurrency)) == 0)
    throw core::Error::coded(codes::kCurrencySeedMissing);
  probeCurrencyListQuery(ctx, db);
  if (countOf(ctx, db, "SELECT COUNT(*) FROM \"branch\" WHERE \"branchIsDeleted\" IS DISTINCT FROM TRUE") == 0) {
    throw core::Error::coded(codes::kBranchSeedMissing);
  }
  requireTables(ctx, db, {"printType", "printer", "purchaseInvoice", "salesInvoice", "itemUnit"});
  // The first live print type and printer: having none is fine.
  db->query_row(ctx,
                "SELECT FIRST 1 \"printTypeId\", COALESCE(\"printTypeCode\", '') FROM \"printType\" "
                "WHERE \"printTypeIsDeleted\" IS DISTINCT FROM TRUE ORDER BY \"printTypeId\"");
  db->query_row(ctx,
                "SELECT FIRST 1 \"printerId\" FROM \"printer\" WHERE \"printerIsDeleted\" IS DISTINCT FROM TRUE "
                "ORDER BY \"printerId\"");
  // Shapes only: a missing table or column shows as the database's error.
  for (std::string_view t : {"purchaseInvoice", "salesInvoice", "journalEntry"}) {
    // The false condition returns no rows, but the server must still resolve the table and its
    // columns. For "salesInvoice" these are "salesInvoiceId" and "salesInvoiceDate".
    // "journalEntry" is not among the required tables above, so its absence surfaces here.
    db->query(ctx, fmt::format("SELECT \"{0}Id\", CAST(COALESCE(\"{0}Date\", CURRENT_TIMESTAMP) AS TIMESTAMP) "
                               "FROM \"{0}\" WHERE 1 = 0",
                               t));
  }
  validateFirstRunBootstrapConn(ctx, db);
}

void ProbeOperationalReady(const session::PoolSettings& opener, std::string_view mainPath, std::string_view filesPath) {
  // One deadline covers the ping and all checks together, and it starts from a background context,
  // so no caller's cancellation reaches it.
  ValidateOperationalDatabase(core::Context::with_timeout(core::Context::background(), std::chrono::seconds(120)),
                              opener, mainPath, filesPath);
}

std::shared_ptr<db::Database> connectDatabaseFile(const session::PoolSettings& opener, std::string_view path) {
  core::config::DatabaseConfig cfg{core::firebird::DefaultDSN(core::firebird::AbsPath(core::text::trim_space(path)))};
  return opener.Connect(cfg);
}

void ValidateOperationalDatabase(const core::Context& ctx, const session::PoolSettings& opener,
                                 std::string_view mainPath, std::string_view filesPath) {
  const std::string main(core::text::trim_space(mainPath));
  // The files path is only required to be present; the connection below uses the main path alone.
  if (main.empty() || core::text::trim_space(filesPath).empty()) throw core::Error::coded(codes::kDatabasePathRequired);
  // Addressed from the path, without changing what later lookups of the
  // installation find.
  std::shared_ptr<db::Database> db = connectDatabaseFile(opener, main);
  // Closes the connection when the ping or a check throws as well as on success. It is declared
  // after db, so it runs while db still exists.
  struct Close {
    std::shared_ptr<db::Database>& db;
    ~Close() { db->close(); }
  } close{db};
  db->ping(ctx);
  validateOperationalDatabaseConn(ctx, db);
}

}  // namespace qorvan::setup
