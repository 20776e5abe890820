/*
 * Makes throwaway Firebird databases on disk, opens embedded handles on them and cleans up after
 * the test. Both constructors go the same way: a fresh folder and password, then the paths, the
 * address strings built from them, and the databases created on those paths. Handles given out
 * later are remembered as weak pointers, so a destructor can close those still alive before it
 * deletes the folder under them.
 */
#include "support/temp_db.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <stdexcept>

#include "core/env.hpp"

namespace qorvan::testsupport {
namespace {

std::string make_temp_dir(const char* prefix) {
  std::string base = core::env::get("TMPDIR");
  if (base.empty()) base = "/tmp";
  std::string tmpl = fmt::format("{}/{}-XXXXXX", base, prefix);
  // mkdtemp writes the chosen name over the X characters in the buffer, so tmpl is the real folder
  // afterwards.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
  return tmpl;
}

std::string random_password() {
  std::random_device rd;
  return fmt::format("{:08x}{:08x}", rd(), rd());
}

// The address form "user:password@host/path" with the path's spaces and
// percent signs escaped.
std::string dsn_for(const std::string& path, const std::string& password) {
  std::string p;
  for (char c : path) {
    // One pass over the characters keeps the percent signs written here from being escaped again:
    // /tmp/a b%c becomes /tmp/a%20b%25c.
    if (c == ' ') p += "%20";
    else if (c == '%') p += "%25";
    else p += c;
  }
  return fmt::format("{}:{}@127.0.0.1:3050/{}", kTestDbUser, password, p);
}

std::shared_ptr<db::Database> open_embedded(const std::string& dsn) {
  return db::Database::open({.dsn = dsn, .connection_type = "embedded"});
}

void create(const std::string& path, const std::string& password) {
  db::create_database(path, kTestDbUser, password, {.page_size = 8192, .forced_writes = false});
}

void close_all(std::vector<std::weak_ptr<db::Database>>& v) {
  for (auto& w : v)
    if (auto d = w.lock()) d->close();
  v.clear();
}

}  // namespace

TempDb::TempDb(const std::string& file) : dir_(make_temp_dir("qorvan-db")), password_(random_password()) {
  path_ = dir_ + "/" + file;
  dsn_ = dsn_for(path_, password_);
  try {
    create(path_, password_);
    db_ = open_embedded(dsn_);
  } catch (...) {
    // A destructor does not run for an object whose constructor throws, so the folder has to go
    // here; the error code overload keeps a failed removal from replacing the original exception.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    throw;
  }
}

TempDb::~TempDb() {
  close_all(extra_);
  if (db_) db_->close();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::shared_ptr<db::Database> TempDb::open_handle() const {
  auto d = open_embedded(dsn_);
  extra_.push_back(d);
  return d;
}

TempInstall::TempInstall() : root_(make_temp_dir("qorvan-install")), password_(random_password()) {
  std::filesystem::create_directories(root_ + "/data");
  main_path_ = root_ + "/data/QORVANDB.FDB";
  files_path_ = root_ + "/data/QORVANDBFILES.FDB";
  main_dsn_ = dsn_for(main_path_, password_);
  files_dsn_ = dsn_for(files_path_, password_);
  try {
    create(main_path_, password_);
    create(files_path_, password_);
  } catch (...) {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    throw;
  }
}

TempInstall::~TempInstall() {
  close_all(opened_);
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::shared_ptr<db::Database> TempInstall::open_main() const {
  auto d = open_embedded(main_dsn_);
  opened_.push_back(d);
  return d;
}

std::shared_ptr<db::Database> TempInstall::open_files() const {
  auto d = open_embedded(files_dsn_);
  opened_.push_back(d);
  return d;
}

}  // namespace qorvan::testsupport
