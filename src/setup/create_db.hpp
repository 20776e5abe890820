#pragma once
// Creation of an empty database pair through the local Firebird server:
// two CREATE DATABASE statements, then the SQL initialisation scripts of the
// installation's SQL folder. The server installation tool uses the same.
#include <string>
#include <string_view>

#include "setup/firebird_prepare.hpp"
#include "setup/folder_probe.hpp"

namespace qorvan::setup {

inline constexpr const char* kMainInitScript = "QorvanDB-init.sql";
inline constexpr const char* kFilesInitScript = "QorvanDBFiles-init.sql";
inline constexpr const char* kMigratePasswordHashScript = "migrate-user-password-hash.sql";

// The SQL folder: the override when it is a folder (else "sqlDirNotFound"),
// QORVAN_SQL_DIR, then sql, data/sql and ../data/sql beside the program and
// data/sql in the working folder and its two parents, each only when it
// holds the main script.
std::string resolveSQLDir(std::string_view override);

// "<host>:<path>" with every backslash of the path turned into "/".
std::string firebirdConnection(std::string_view host, std::string_view path);

// Creates the pair in a folder that holds neither file. Returns the folder's
// probe with both files present, "legacy" and "setup.createdOk". Throws
// core::Error: "folderRequired", "folderNotEmpty", the preparation's errors,
// "defaultCredentials: ...", "isqlNotFound", "sqlDirNotFound",
// "createMainFailed: ...", "createFilesFailed: ..." (the new main file
// removed), "initMainFailed: ...", "initFilesFailed: ...".
ProbeResult CreateEmptyDatabases(FirebirdMachine& m, const CreateEmptyOptions& o);

}  // namespace qorvan::setup
