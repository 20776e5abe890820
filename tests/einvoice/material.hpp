#pragma once
// Test material for the e-invoice tests: a temporary folder, files, the
// openssl command line, and the committed signing pair.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "core/dbtime.hpp"
#include "core/env.hpp"
#include "einvoice/ubl_names.hpp"
#include "security/crypto.hpp"

namespace qorvan::einvoice::testing {

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return std::move(ss).str();
}

inline std::string base64Of(std::string_view s) {
  return security::base64_encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

inline void writeFile(const std::filesystem::path& p, std::string_view data) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(data.data(), std::streamsize(data.size()));
}

inline std::filesystem::path dataDir() { return std::filesystem::path(QORVAN_EINVOICE_TEST_DIR) / "data"; }
inline std::filesystem::path goldenDir() { return std::filesystem::path(QORVAN_EINVOICE_TEST_DIR) / "golden"; }

// The golden files keep the UBL namespace prefix as this mark, written once
// in src/einvoice/ubl_names.hpp; reading them puts the prefix back.
inline constexpr std::string_view kUblMark = "@UBL@";

inline std::string replacedAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A golden file as the document it stands for.
inline std::string readGolden(const std::string& name) {
  return replacedAll(readFile(goldenDir() / name), kUblMark, QORVAN_UBL_URN);
}

// Compares with the golden file; QORVAN_UPDATE_GOLDEN=1 rewrites it instead.
inline void expectGolden(const std::string& name, const std::string& actual) {
  auto path = goldenDir() / name;
  if (core::env::get("QORVAN_UPDATE_GOLDEN") == "1") {
    std::filesystem::create_directories(goldenDir());
    writeFile(path, replacedAll(actual, QORVAN_UBL_URN, kUblMark));
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  EXPECT_EQ(readGolden(name), actual) << name;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qorvan-einvoice-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs a shell command (arguments are ours, never outside input); returns
// its standard output, fails the test on a non-zero exit.
inline std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "popen " << cmd;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  EXPECT_EQ(rc, 0) << cmd;
  return out;
}

inline int runStatus(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// A fresh secp256k1 key and a self-signed certificate for it.
struct KeyPair {
  std::filesystem::path key, cert;
};
inline KeyPair makeKeyPair(const TempDir& dir, const std::string& name, const std::string& subject) {
  KeyPair kp{dir / (name + "_key.pem"), dir / (name + "_cert.pem")};
  run("openssl ecparam -name secp256k1 -genkey -noout -out " + kp.key.string());
  run("openssl req -x509 -new -sha256 -days 30 -key " + kp.key.string() + " -subj '" + subject + "' -out " +
      kp.cert.string());
  return kp;
}

// 10:00 at +03:00 on 5 March 2024.
inline core::Time marchFifthTen() { return core::Time::from_civil({2024, 3, 5, 10, 0, 0, 0}, 3 * 3600); }

}  // namespace qorvan::einvoice::testing
