#pragma once
// A login check against a Firebird server's service manager: it needs no
// database, so it works on a server that serves none yet (and where remote
// attachments to the security database are refused).
#include <string>

namespace qorvan::db {

// Attaches to "<host>:service_mgr" with the login and detaches again.
// host is Firebird's "address/port" form ("127.0.0.1/3050"). Throws DbError
// with Firebird's text when the server refuses the login or cannot be
// reached.
void checkServiceManagerLogin(const std::string& host, const std::string& user, const std::string& password);

}  // namespace qorvan::db
