#pragma once
// POST /api/v1/setup/probe and POST /api/v1/setup/create-empty: the set-up
// wizard looks into a folder for a database pair and creates an empty pair
// there. Public rows, answered only for a client on this machine: a creation
// changes folder rights, may stop Firebird and sets SYSDBA's password.
#include <memory>
#include <string>
#include <string_view>

#include "setup/firebird_tools.hpp"

namespace qorvan::http {
class Ctx;
}

namespace qorvan::setup {

void PostSetupProbe(http::Ctx& c);

// The setup-mode row: creates the pair through the machine's Firebird.
void PostSetupCreateEmpty(http::Ctx& c, FirebirdMachine& machine);
// The normal-mode row: no wizard step creates a pair while the server has
// its own, so it answers 409 "setup.setupModeOnly" and creates nothing.
void PostSetupCreateEmptyNormalMode(http::Ctx& c);

// The request's server in Firebird's host/port form: blank gives
// "127.0.0.1/3050"; a value with neither "/" nor ":" gets "/3050".
std::string setupCreateServer(std::string_view server);
// Whether that server is this machine: a loopback address, "localhost" or
// an address of one of its interfaces (names are not looked up), with a
// decimal port when one is given.
bool setupServerIsLocal(std::string_view server);

}  // namespace qorvan::setup
