#pragma once
// Exports the resolved installation to the process environment at start-up
// and finds the report engine and the bundled Node.js on the way.
#include <string>
#include <string_view>

#include "installation/manifest.hpp"

namespace qorvan::setup {

// Drops FIREBIRD_DSN, sets QORVAN_DATABASE, QORVAN_FILES_DATABASE,
// QORVAN_SQL_DIR and QORVAN_REPORT_ENGINE_ROOT, records a changed report
// engine folder in install.json (and in r), and puts the installation's node
// folder first on PATH. Never fails.
void ApplyEnv(Resolved& r);

// The first folder holding cli.js among the variable, the manifest's value,
// installDir/report-engine and the search folders; cleaned, or "".
std::string DiscoverReportEngineRoot(const Resolved& r);
// Writes root into the manifest when the manifest names another folder.
void RepairReportEngineRootManifest(Resolved& r, const std::string& root);
void prependBundledNodeToPath(const Resolved& r);
bool reportEngineCLIOK(std::string_view folder);

}  // namespace qorvan::setup
