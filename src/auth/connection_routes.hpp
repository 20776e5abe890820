#pragma once
// The two public connection routes a client uses before it signs in (both
// route tables): the bootstrap tells how this installation is set up, the
// test opens and pings the database pair the client's settings name with
// the server's own database login. The test dials only what sign-in may
// reach: the same host and path rules, checked before any connection.
#include "http/request.hpp"

namespace qorvan::auth {

// POST /connection/test: {status, database, files, message}; 400 for a
// request it refuses, 200 once it has tried the databases.
void ConnectionTest(http::Ctx& c);
// GET /connection/bootstrap: {status, data{connectionType, server, database,
// filesDatabase, systemFolder, apiPort, dbReady}}.
void ConnectionBootstrap(http::Ctx& c);

}  // namespace qorvan::auth
