#pragma once
// A real Firebird server on 127.0.0.1:3050 for a test: the one already
// running (when QORVAN_DB_PASSWORD holds its SYSDBA password) or one
// started here as the firebird user, stopped again by its process ids.
#include <sys/types.h>

#include <string>

namespace qorvan::testsupport {

// Whether something listens on 127.0.0.1:3050.
bool firebirdPortOpen();

// Creates the database of the address through the server (the remote
// provider), as a client of another machine would; throws the server's text.
void createDatabaseViaServer(const std::string& dsn);

// Sixteen random hex digits.
std::string randomFirebirdPassword();

class FirebirdServer {
 public:
  // "" when a server is ready; otherwise why not. When it starts one, it
  // first gives SYSDBA the password (embedded, on the security database)
  // and keeps its pid file in dir, which the firebird user must be able to
  // write.
  std::string start(const std::string& password, const std::string& dir);
  // Stops the guard and its server when this object started them.
  void stop();
  ~FirebirdServer() { stop(); }

 private:
  pid_t readPid() const;
  std::string pidfile_;
  pid_t guard_ = 0;
};

}  // namespace qorvan::testsupport
