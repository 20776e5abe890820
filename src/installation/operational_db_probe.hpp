#pragma once
// Whether a database pair is ready for daily use: the tables and seed rows
// the screens open with, the shapes of the document tables, and then the
// first-run data (first_run_check.hpp).
#include <memory>
#include <string_view>

#include "core/context.hpp"
#include "db/fwd.hpp"

namespace qorvan::session {
class PoolSettings;
}

namespace qorvan::setup {

// A handle of its own on the database file at path, addressed as the
// configuration addresses QORVAN_DATABASE (the local Firebird server, the
// configured login, the absolute path) and opened with opener's connection
// type; the caller closes it. Throws opener's "open connection: ..." error.
std::shared_ptr<db::Database> connectDatabaseFile(const session::PoolSettings& opener, std::string_view path);

// Connects to the main path as the configuration would (the local Firebird
// server, the configured login, the absolute path; opener's connection
// type), pings it within ctx and runs validateOperationalDatabaseConn on a
// connection of its own, closed on every way out. The address is built from
// the path: QORVAN_DATABASE and QORVAN_FILES_DATABASE are left as they are.
// Throws "databasePathRequired" for a blank path, else the first failure.
void ValidateOperationalDatabase(const core::Context& ctx, const session::PoolSettings& opener,
                                 std::string_view mainPath, std::string_view filesPath);

// ValidateOperationalDatabase on the pair within 120 seconds.
void ProbeOperationalReady(const session::PoolSettings& opener, std::string_view mainPath, std::string_view filesPath);

// On the caller's connection, which stays open. Throws, first failure
// first: "currencyTableMissing", "warehouseTableMissing",
// "branchTableMissing", "currencySeedMissing", "branchSeedMissing",
// "printTypeTableMissing", "printerTableMissing", "purchaseInvoiceTableMissing",
// "salesInvoiceTableMissing", "itemUnitTableMissing", the database's error of
// a shape query, then the first-run check's codes.
void validateOperationalDatabaseConn(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// Reads the first live currency of kind 0 (lowest id) with the list's five
// columns: proves they exist with readable types. Throws
// "currencySeedMissing" when there is none, else the database's error.
void probeCurrencyListQuery(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// A non-system table of that name, trimmed and compared without letter case;
// uncached.
bool relationExists(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table);

}  // namespace qorvan::setup
