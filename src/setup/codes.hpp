/*
 * Binds each refusal to one constant, so throwing code names the constant and the wire text and
 * status stay in one place. Callers pass it on, as in core::Error::coded(codes::kSqlDirNotFound).
 * Clients see the wire text, so changing a string changes the interface even though the code still
 * compiles.
 */
#pragma once
// The refusals this library answers: wire name and HTTP status, declared once.
#include "core/code.hpp"

namespace qorvan::codes {

QORVAN_CODE(kBackupNotFound, "backupNotFound", 500);
QORVAN_CODE(kBackupOutsideRoot, "backupOutsideRoot", 500);
QORVAN_CODE(kBackupPathRequired, "backupPathRequired", 500);
QORVAN_CODE(kBackupRootRequired, "backupRootRequired", 500);
QORVAN_CODE(kCountryNotFound, "country.notFound", 400);
QORVAN_CODE(kDatabaseBackupFailed, "databaseBackupFailed", 400);
QORVAN_CODE(kDatabasePairMissing, "databasePairMissing", 500);
QORVAN_CODE(kDatabaseRestoreFailed, "databaseRestoreFailed", 500);
QORVAN_CODE(kDataDirRequired, "dataDirRequired", 500);
QORVAN_CODE(kEmbeddedHostOnly, "embeddedHostOnly", 403);
QORVAN_CODE(kFirebirdServiceNotFound, "firebirdServiceNotFound", 500);
QORVAN_CODE(kFirebirdServiceNotRunning, "firebirdServiceNotRunning", 500);
QORVAN_CODE(kFolderAndOutRequired, "folderAndOutRequired", 500);
// A route may answer with another status: the create-empty route turns this error into a 400 and
// keeps the text.
QORVAN_CODE(kFolderNotEmpty, "folderNotEmpty", 500);
QORVAN_CODE(kFolderRequired, "folderRequired", 500);
QORVAN_CODE(kInstallDirRequired, "installDirRequired", 500);
// The wire text here is a plain phrase with spaces, so it must be matched exactly as written.
QORVAN_CODE(kInvalidAuthorizationHeaderText, "invalid authorization header", 401);
QORVAN_CODE(kIsqlNotFound, "isqlNotFound", 500);
QORVAN_CODE(kNotAFile, "notAFile", 500);
QORVAN_CODE(kPoolHostOnly, "poolHostOnly", 403);
QORVAN_CODE(kRestorePending, "restorePending", 409);
// Dotted names are thrown through Error::brief in the setup routes, which lets the code reach the
// client unchanged.
QORVAN_CODE(kSetupCountryRequired, "setup.countryRequired", 400);
QORVAN_CODE(kSetupFolderOutsideInstall, "setup.folderOutsideInstall", 400);
QORVAN_CODE(kSetupOnboardingLocalOnly, "setup.onboardingLocalOnly", 403);
QORVAN_CODE(kSetupServerNotLocal, "setup.serverNotLocal", 400);
QORVAN_CODE(kSetupSetupModeOnly, "setup.setupModeOnly", 409);
QORVAN_CODE(kSqlDirNotFound, "sqlDirNotFound", 500);
QORVAN_CODE(kTemplateDirRequired, "templateDirRequired", 500);

}  // namespace qorvan::codes
