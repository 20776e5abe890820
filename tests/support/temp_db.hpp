#pragma once
// Test databases: a fresh embedded Firebird database in a temporary folder,
// removed with everything in it when the fixture goes.
#include <memory>
#include <string>
#include <vector>

#include "db/database.hpp"

namespace qorvan::testsupport {

class TempDb {
 public:
  // Creates <tmp>/qorvan-db-XXXXXX/<file> and opens an embedded handle on it.
  explicit TempDb(const std::string& file = "test.fdb");
  ~TempDb();
  TempDb(const TempDb&) = delete;
  TempDb& operator=(const TempDb&) = delete;

  const std::shared_ptr<db::Database>& db() const { return db_; }
  db::Database* operator->() const { return db_.get(); }
  const std::string& dir() const { return dir_; }
  const std::string& path() const { return path_; }
  // "sysdba:<random password>@127.0.0.1:3050/<path>"; embedded ignores the
  // host and the password.
  const std::string& dsn() const { return dsn_; }
  const std::string& password() const { return password_; }
  // Another handle on the same file (closed by the fixture if still open).
  std::shared_ptr<db::Database> open_handle() const;

 private:
  std::string dir_, path_, dsn_, password_;
  std::shared_ptr<db::Database> db_;
  mutable std::vector<std::weak_ptr<db::Database>> extra_;
};

// An installation folder holding the pair data/QORVANDB.FDB (main) and
// data/QORVANDBFILES.FDB (files), for server tests. No handle is kept open:
// a server under test opens the files itself.
class TempInstall {
 public:
  TempInstall();
  ~TempInstall();
  TempInstall(const TempInstall&) = delete;
  TempInstall& operator=(const TempInstall&) = delete;

  const std::string& root() const { return root_; }
  const std::string& main_path() const { return main_path_; }
  const std::string& files_path() const { return files_path_; }
  const std::string& main_dsn() const { return main_dsn_; }
  const std::string& files_dsn() const { return files_dsn_; }
  const std::string& password() const { return password_; }
  std::shared_ptr<db::Database> open_main() const;
  std::shared_ptr<db::Database> open_files() const;

 private:
  std::string root_, main_path_, files_path_, main_dsn_, files_dsn_, password_;
  mutable std::vector<std::weak_ptr<db::Database>> opened_;
};

// The database user of the fixtures.
inline constexpr const char* kTestDbUser = "sysdba";

}  // namespace qorvan::testsupport
