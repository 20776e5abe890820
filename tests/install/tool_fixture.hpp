#pragma once
// The installation tool run in process on the recording fakes: Firebird's
// machine, the machine checks and the script runner.
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "install/main_run.hpp"
#include "platform/machine_checks.hpp"
#include "session/pool_profile.hpp"
#include "setup/fake_firebird_fixture.hpp"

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
  std::string read(const std::string& file) const {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  FakeChecks checks_;
  setup::testing::FakeRunner scripts_;
  session::PoolSettings opener_;
};

}  // namespace qorvan::install::testing
