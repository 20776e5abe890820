#pragma once
// An installation that users can sign in to: a database pair in a temporary
// installation folder made the process's installation (QORVAN_DATABASE /
// QORVAN_FILES_DATABASE), a user-identity key, users written through the
// real user store, and the installation settings with onboarding and first
// run complete, reached through the pools of the test's application. Ends
// its users' sessions and closes the application's pools when it goes (the
// application outlives it).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/env.hpp"
#include "db/database.hpp"
#include "handler/app.hpp"
#include "http/router.hpp"
#include "support/temp_db.hpp"

namespace qorvan::testsupport {

struct NewUser {
  std::string username;
  std::string password;
  bool active = true;
  std::optional<int64_t> roleID;
  std::optional<int64_t> permissionID;
  std::optional<int64_t> branchID;
  std::optional<int64_t> departmentID;
  std::optional<int64_t> employeeID;
};

class SignInInstall {
 public:
  // completeSetup false leaves the installation settings as a fresh
  // database has them (sign-in then meets the installation gate).
  explicit SignInInstall(handler::App& app, bool completeSetup = true);
  ~SignInInstall();
  SignInInstall(const SignInInstall&) = delete;
  SignInInstall& operator=(const SignInInstall&) = delete;

  const TempInstall& install() const { return install_; }
  // The canonical address sign-in builds for the main database.
  const std::string& mainDSN() const { return mainDSN_; }
  // The shared (pooled) handle of the main database, as sign-in uses it.
  const std::shared_ptr<db::Database>& db() const { return db_; }
  const core::Context& ctx() const { return ctx_; }
  handler::App& app() const { return app_; }

  // Writes a user row the way user administration does (normalised name
  // enciphered, lookup hash, bcrypt password); returns its id.
  int64_t addUser(const NewUser& u);
  // Runs an INSERT ... RETURNING <id> in its own transaction; returns the id.
  int64_t insertID(const std::string& sql, db::Params params = {});
  void completeSetup();

  // A sign-in body for this installation's pair (embedded).
  nlohmann::json loginBody(const std::string& username, const std::string& password) const;

 private:
  handler::App& app_;
  core::env::ScopedSet key_;
  core::env::ScopedSet mainEnv_;
  core::env::ScopedSet filesEnv_;
  // No report engine: a sign-in starts no warm-up (a test that wants one
  // sets its own root).
  core::env::ScopedSet engineRoot_;
  TempInstall install_;
  core::Context ctx_ = core::Context::background();
  std::string mainDSN_;
  std::shared_ptr<db::Database> db_;
  std::vector<int64_t> users_;
};

// Signs the user in through the router; returns the session token (empty,
// with a test failure, when sign-in is refused).
std::string signInThrough(const http::Router& router, const SignInInstall& inst, const std::string& username,
                          const std::string& password);

// The tables of later subsystems that a user row joins, as small as the
// joins need them: branch, department, account (parties), warehouse, and the
// role-to-profile links. Each is created only when missing.
void createUserJoinTables(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The user administration tables with the tables a user row joins, and a
// full-access role "Owners" for the tests' administrator; returns its id.
int64_t prepareOwnersRole(SignInInstall& inst);

// A role made through the server's own schema routines (no stand-in
// tables), with the full-access flag as given; returns its id.
int64_t addRole(SignInInstall& inst, const std::string& txt, bool fullAccess);
// A role that is not full access, limited to the menu entries (none: the
// role reaches only the rows open to everybody and what its tokens open);
// returns its id.
int64_t addMenuRole(SignInInstall& inst, const std::string& txt, const std::vector<std::string>& menuIDs);
// A role that is not full access and lists every menu entry: it reaches each
// screen its tokens and the activity show; returns its id.
int64_t addEveryMenuRole(SignInInstall& inst, const std::string& txt);
// Adds the user under the name (password "pass-word-1") and signs it in
// through the router; returns the session token.
std::string addSignedInUser(const http::Router& router, SignInInstall& inst, const std::string& name, NewUser u = {});

// A key for the user identity of tests (never a built-in of the server).
std::string testIdentityKey();

// The tests' identity key set (or unset) for a scope; the process identity
// is built afresh from it and forgotten after, so a test neither inherits
// another's outcome (an error kept when the key was unset) nor leaves its
// own behind.
class ScopedTestIdentity {
 public:
  explicit ScopedTestIdentity(bool withKey = true);
  ~ScopedTestIdentity();
  ScopedTestIdentity(const ScopedTestIdentity&) = delete;
  ScopedTestIdentity& operator=(const ScopedTestIdentity&) = delete;

 private:
  core::env::ScopedSet key_;
};

}  // namespace qorvan::testsupport
