#pragma once
// The installation tool run in process on the recording fakes: Firebird's
// machine, the machine checks and the script runner.
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "install/main_run.hpp"
#include "platform/machine_checks.hpp"
#include "session/pool_profile.hpp"
#include "setup/fake_firebird_fixture.hpp"
#include "support/operational_pair.hpp"
#include "support/temp_db.hpp"

namespace qorvan::install::testing {

class FakeChecks final : public platform::MachineChecks {
 public:
  bool admin = true;
  std::optional<uint64_t> free = uint64_t{1} << 40;
  std::set<std::string> libraries{"libstdc++.so.6", "libwebkit2gtk-4.1.so.0"};
  std::vector<std::string> freeAsked;

  bool elevated() override { return admin; }
  std::optional<uint64_t> freeBytes(const std::string& path) override {
    freeAsked.push_back(path);
    return free;
  }
  bool libraryLoads(const std::string& soname) override { return libraries.count(soname) > 0; }
};

struct Outcome {
  int status = -1;
  std::string out, err;
};

class ToolFixture : public setup::testing::FakeFirebirdFixture {
 protected:
  Outcome run(const std::vector<std::string>& args) {
    Machine machine{.firebird = m_.get(), .checks = &checks_, .scripts = &scripts_, .opener = &opener_};
    std::ostringstream out, err;
    Outcome r;
    r.status = Main(args, machine, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
  }
  // A real pair in the folder (relative to the fixture's root), main
  // database ready for daily use when ready; more is done to the main
  // database when asked.
  void realPair(const std::string& folder, bool ready,
                const std::function<void(const std::shared_ptr<db::Database>&)>& more = {}) {
    testsupport::TempInstall inst;
    if (ready || more) {
      auto db = inst.open_main();
      if (ready) testsupport::fillOperationalPair(core::Context::background(), db);
      if (more) more(db);
      db->close();
    }
    std::filesystem::create_directories(path(folder));
    std::filesystem::copy_file(inst.main_path(), path(folder + "/QORVANDB.FDB"));
    std::filesystem::copy_file(inst.files_path(), path(folder + "/QORVANDBFILES.FDB"));
  }
  std::string read(const std::string& file) const {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  FakeChecks checks_;
  setup::testing::FakeRunner scripts_;
  session::PoolSettings opener_;
};

}  // namespace qorvan::install::testing
