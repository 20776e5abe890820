#pragma once
// The database pair commands (probe, create-db, deploy-template-db,
// backup-db, restore-db) and the Firebird configuration commands
// (configure-firebird-auth, ensure-firebird-conf).
#include "install/tool.hpp"

namespace qorvan::install {

void runProbe(Tool& t, const Args& args);
void runCreateDB(Tool& t, const Args& args);
void runDeployTemplateDB(Tool& t, const Args& args);
void runBackupDB(Tool& t, const Args& args);
void runRestoreDB(Tool& t, const Args& args);
void runConfigureFirebirdAuth(Tool& t, const Args& args);
void runEnsureFirebirdConf(Tool& t, const Args& args);

}  // namespace qorvan::install
