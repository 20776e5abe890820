#pragma once
// Makes the installation's main database a source of the configuration's
// database address (after QORVAN_DATABASE and FIREBIRD_DSN).

namespace qorvan::setup {

// Registers Resolve's main path with the configuration. Call once at start.
void RegisterInstallResolver();

}  // namespace qorvan::setup
