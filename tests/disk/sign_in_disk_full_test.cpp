// A disk that fills up during the first sign-in on a database: the sign-in
// fails, and the next one after room is made works without a restart.
//
// Runs in a process of its own. Firebird 3's embedded engine, once it has
// served and closed another database in the process, can come out of a
// failed page write with its cache of the full database broken ("page 0 is
// of wrong type") although the file is sound; only a new process reads it
// again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/env.hpp"
#include "core/log.hpp"
#include "api/app.hpp"
#include "api/modules.hpp"
#include "session/session.hpp"
#include "support/http_call.hpp"
#include "support/signin_fixture.hpp"

using namespace qorvan;
namespace ts = qorvan::testsupport;

namespace {

// A folder whose files can run out of room: a small tmpfs when this process
// may mount one, else a limit on the size of the files this process writes
// (the embedded engine writes from inside it).
class TightDisk {
 public:
  TightDisk() {
    char tmpl[] = "/tmp/qorvan-full-XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    dir_ = tmpl;
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=24m") == 0) {
      mounted_ = true;
      kind_ = "tmpfs";
    } else {
      kind_ = "file-size limit";
    }
  }
  ~TightDisk() {
    makeRoom();
    std::error_code ec;
    if (mounted_) {
      for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) std::filesystem::remove_all(e.path(), ec);
      ::umount2(dir_.c_str(), MNT_DETACH);
    }
    std::filesystem::remove_all(dir_, ec);
  }

  bool usable() const { return !dir_.empty(); }
  const std::string& dir() const { return dir_; }
  const std::string& kind() const { return kind_; }

  // No byte more can be added to any file of the folder (db is the file
  // whose size the limit starts from).
  bool fill(const std::string& db) {
    if (mounted_) {
      filler_ = dir_ + "/filler";
      int fd = ::open(filler_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) return false;
      std::vector<char> block(64 * 1024, 'x');
      for (size_t size = block.size(); size >= 1;) {
        ssize_t n = ::write(fd, block.data(), size);
        if (n < 0) {
          size /= 2;  // fill the last partial block too
          continue;
        }
      }
      ::fsync(fd);
      ::close(fd);
      return true;
    }
    struct stat st {};
    if (::stat(db.c_str(), &st) != 0) return false;
    if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) return false;
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    rlimit tight = saved_;
    tight.rlim_cur = static_cast<rlim_t>(st.st_size);
    limited_ = ::setrlimit(RLIMIT_FSIZE, &tight) == 0;
    return limited_;
  }

  void makeRoom() {
    if (!filler_.empty()) {
      ::unlink(filler_.c_str());
      filler_.clear();
    }
    if (limited_) {
      ::setrlimit(RLIMIT_FSIZE, &saved_);
      limited_ = false;
    }
  }

 private:
  std::string dir_, kind_, filler_;
  bool mounted_ = false;
  bool limited_ = false;
  rlimit saved_{};
};

}  // namespace

TEST(SignInDiskFull, NextSignInWorksOnceThereIsRoom) {
  TightDisk disk;
  if (!disk.usable()) GTEST_SKIP() << "no temporary folder for the tight disk";
  core::env::ScopedSet tmp("TMPDIR", disk.dir());
  core::env::ScopedSet policyOff("QORVAN_ROUTE_POLICY_MODE", std::string("off"));
  api::App application;
  application.settings.config.CORS.AllowOrigins = "*";
  std::optional<ts::SignInInstall> inst;
  inst.emplace(application);
  inst->addUser({.username = "sara", .password = "pw"});
  auto app = api::NewRouter(application, false, api::serverModules());
  auto login = [&] {
    ts::Call c;
    c.method = "POST";
    c.target = "/api/v1/auth/login";
    c.body = inst->loginBody("sara", "pw").dump();
    c.headers.push_back({"Content-Type", "application/json"});
    return ts::serve(*app, c);
  };

  // The first sign-in creates the permission tables: no room for them.
  if (!disk.fill(inst->install().main_path())) GTEST_SKIP() << "cannot fill the disk (" << disk.kind() << ")";
  std::vector<std::string> lines;
  core::set_log_hook([&](const std::string& l) { lines.push_back(l); });
  auto full = login();
  core::set_log_hook(nullptr);
  disk.makeRoom();
  ASSERT_EQ(full.status, 500) << disk.kind() << ": " << full.res.body;
  // The reply carries the client code only; the log has the cause.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("error reply 500 POST /api/v1/auth/login: ")) << lines[0];
  EXPECT_NE(lines[0].find(disk.kind() == "tmpfs" ? "No space left" : "write"), std::string::npos) << lines[0];

  auto again = login();
  EXPECT_EQ(again.status, 200) << again.res.body;
  auto third = login();
  EXPECT_EQ(third.status, 200) << third.res.body;
  for (const auto& r : {again, third}) {
    if (r.status == 200) application.sessions.Revoke(r.json().value("token", ""));
  }
  inst.reset();
}
