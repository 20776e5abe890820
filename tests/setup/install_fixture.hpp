#pragma once
// A throw-away installation: a temporary folder that is the working folder
// while the test runs, with the installation variables cleared, and helpers
// to lay out files in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/env.hpp"
#include "installation/manifest.hpp"

namespace qorvan::setup {

// Failure messages show a record as its file text.
inline void PrintTo(const Manifest& m, std::ostream* os) { *os << EncodeManifest(m); }

}  // namespace qorvan::setup

namespace qorvan::setup::testing {

namespace fs = std::filesystem;

class InstallFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program's folder and its parents are search folders too: an
    // installation lying there would be found before the test's own.
    if (auto stray = stray_installation(); !stray.empty())
      GTEST_SKIP() << "installation files near the test program: " << stray;
    char tmpl[] = "/tmp/qorvan-setup-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    old_cwd_ = fs::current_path();
    // Working folder root/work/run: "../data" is root/work/data.
    fs::create_directories(root_ / "work" / "run");
    fs::current_path(root_ / "work" / "run");
    for (const char* name : {"QORVAN_DATABASE", "QORVAN_FILES_DATABASE", "QORVAN_INSTALL_DIR", "QORVAN_SETUP_MODE",
                             "QORVAN_REPORT_ENGINE_ROOT", "QORVAN_SQL_DIR", "FIREBIRD_DSN", "PATH"}) {
      vars_.push_back(std::make_unique<core::env::ScopedSet>(name, std::nullopt));
    }
  }
  void TearDown() override {
    if (root_.empty()) return;
    while (!vars_.empty()) vars_.pop_back();  // newest first restores the oldest value
    fs::current_path(old_cwd_);
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  void setenv(const std::string& name, const std::string& value) {
    vars_.push_back(std::make_unique<core::env::ScopedSet>(name, value));
  }
  std::string path(const std::string& rel) const { return (root_ / rel).string(); }
  void write(const std::string& rel, const std::string& text) {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string read(const std::string& abs) {
    std::ifstream in(abs, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // An empty database pair in folder rel.
  void pair(const std::string& rel) {
    write(rel + "/QORVANDB.FDB", "main");
    write(rel + "/QORVANDBFILES.FDB", "files");
  }

  fs::path root_;

  static std::string stray_installation() {
    std::error_code ec;
    fs::path d = fs::read_symlink("/proc/self/exe", ec).parent_path();
    for (int i = 0; i < 5 && !d.empty(); ++i) {
      for (const char* rel : {"install.json", "QORVANDB.FDB", "data/QORVANDB.FDB", "node/node"}) {
        if (fs::exists(d / rel, ec)) return (d / rel).string();
      }
      if (d == d.parent_path()) break;
      d = d.parent_path();
    }
    return {};
  }

 private:
  fs::path old_cwd_;
  std::vector<std::unique_ptr<core::env::ScopedSet>> vars_;
};

}  // namespace qorvan::setup::testing
