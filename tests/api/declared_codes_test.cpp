// The refusal codes are declared once (a codes.hpp beside each library's
// sources): every declared code has its text in both of the client's
// languages, and no throw names a code as a bare string.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/modules.hpp"
#include "core/code.hpp"

using namespace qorvan;

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Declaration {
  std::string id, name, file;
  int status = 0;
  bool primary = false;
};

const std::vector<Declaration>& declarations() {
  static const std::vector<Declaration> all = [] {
    std::vector<Declaration> out;
    const std::regex decl(R"re(QORVAN_CODE(_AT)?\((\w+), "([^"]+)", (\d{3})\))re");
    for (const auto& e : fs::recursive_directory_iterator(fs::path(QORVAN_SOURCE_DIR) / "src")) {
      if (!e.is_regular_file() || e.path().filename() != "codes.hpp") continue;
      const std::string text = readFile(e.path());
      for (std::sregex_iterator it(text.begin(), text.end(), decl), end; it != end; ++it) {
        out.push_back({(*it)[2], (*it)[3], fs::relative(e.path(), QORVAN_SOURCE_DIR).string(), std::stoi((*it)[4]),
                       !(*it)[1].matched});
      }
    }
    return out;
  }();
  return all;
}

// The keys of web/src/i18n that have a text in Arabic and in English: the
// [Arabic, English] pairs of the screen tables, and the keys of the two
// dictionaries of messages.ts.
std::map<std::string, std::pair<std::string, std::string>> clientTexts() {
  std::map<std::string, std::pair<std::string, std::string>> out;
  std::map<std::string, std::string> ar, en;
  const std::regex pair(
      R"re(^\s*"?([^"\[\]]+?)"?\s*:\s*\[\s*"((?:[^"\\]|\\.)*)"\s*,\s*"((?:[^"\\]|\\.)*)"\s*,?\s*\])re");
  const std::regex one(R"re(^\s*"([^"]+)"\s*:\s*"((?:[^"\\]|\\.)*)")re");
  for (const auto& e : fs::directory_iterator(fs::path(QORVAN_SOURCE_DIR) / "web" / "src" / "i18n")) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() != ".ts" || name.find(".test.") != std::string::npos) continue;
    std::istringstream in(readFile(e.path()));
    std::map<std::string, std::string>* dict = nullptr;
    for (std::string line; std::getline(in, line);) {
      // An entry the formatter wrapped ("key: [" or "key:" ending its line)
      // is read as one line.
      for (std::string next; (line.ends_with("[") || line.ends_with(":")) && std::getline(in, next);) {
        line += " " + next;
        if (line.find('[') != std::string::npos && line.find(']') == std::string::npos) {
          while (line.find(']') == std::string::npos && std::getline(in, next)) line += " " + next;
        }
      }
      if (line.rfind("export const ar", 0) == 0) dict = &ar;
      if (line.rfind("export const en", 0) == 0) dict = &en;
      std::smatch m;
      if (line.find('[') != std::string::npos && std::regex_search(line, m, pair)) {
        out[m[1]] = {m[2], m[3]};
      } else if (dict && std::regex_search(line, m, one)) {
        (*dict)[m[1]] = m[2];
      }
    }
  }
  for (const auto& [k, a] : ar) {
    if (auto it = en.find(k); it != en.end()) out[k] = {a, it->second};
  }
  return out;
}

bool hasArabic(const std::string& s) {
  // U+0600..U+06FF are 0xD8..0xDB lead bytes in UTF-8.
  for (unsigned char c : s) {
    if (c >= 0xD8 && c <= 0xDB) return true;
  }
  return false;
}

// A phrase answered 500 is a sentinel a caller catches, never a client's text.
bool sentinel(const Declaration& d) { return d.status == 500 && d.name.find(' ') != std::string::npos; }

}  // namespace

TEST(DeclaredCodes, OneDeclarationPerNameAndStatus) {
  ASSERT_GT(declarations().size(), 400u);
  std::map<std::string, std::string> ids, primaries;
  std::set<std::pair<std::string, int>> pairs;
  for (const auto& d : declarations()) {
    EXPECT_TRUE(ids.emplace(d.id, d.file).second) << d.id << " declared in " << ids[d.id] << " and " << d.file;
    EXPECT_TRUE(pairs.emplace(d.name, d.status).second) << '"' << d.name << "\" at " << d.status << " twice";
    if (d.primary) {
      EXPECT_TRUE(primaries.emplace(d.name, d.file).second)
          << '"' << d.name << "\" has two own declarations: " << primaries[d.name] << " and " << d.file;
    }
  }
  for (const auto& d : declarations()) {
    if (!d.primary) {
      EXPECT_TRUE(primaries.count(d.name)) << d.id << ": a variant of a name with no own declaration";
    }
  }
}

// What the program finds by name is what the sources declare.
TEST(DeclaredCodes, TheRegistryIsTheDeclarations) {
  std::map<std::string, int> own;
  for (const auto& d : declarations()) {
    // The installation tool's and the desktop shell's own codes are not in the server.
    if (d.file.starts_with("src/install/") || d.file.starts_with("src/desktop/")) continue;
    if (d.primary) own[d.name] = d.status;
  }
  // Each declaration is linked (its codes.hpp is included by a source of its
  // library), so the program answers it by name.
  for (const auto& [name, status] : own) {
    const core::Code* c = core::findCode(name);
    ASSERT_NE(c, nullptr) << name << " is declared but not registered";
    EXPECT_EQ(c->status, status) << name;
  }
  const auto linked = core::declaredCodes();
  EXPECT_GT(linked.size(), 300u);
  for (const core::Code* c : linked) {
    auto it = own.find(std::string(c->name));
    ASSERT_NE(it, own.end()) << c->name << " is registered but declared in no codes.hpp";
    EXPECT_EQ(it->second, c->status) << c->name;
    EXPECT_EQ(c->key, c->name);
  }
}

TEST(DeclaredCodes, EachHasItsTextInBothLanguages) {
  const auto texts = clientTexts();
  std::set<std::string> missing;
  for (const auto& d : declarations()) {
    if (!d.primary || sentinel(d)) continue;
    bool found = false;
    for (const auto& [key, t] : texts) {
      const bool names = key == d.name || (key.size() > d.name.size() && key.ends_with("." + d.name));
      if (!names) continue;
      EXPECT_TRUE(hasArabic(t.first)) << key << ": the first text must be Arabic";
      EXPECT_FALSE(t.second.empty()) << key << ": no English text";
      found = true;
    }
    if (!found) missing.insert(d.name + " (" + d.file + ")");
  }
  std::string list;
  for (const auto& m : missing) list += "\n  " + m;
  EXPECT_TRUE(missing.empty()) << "declared codes without a text in web/src/i18n:" << list;
}

// A throw names its code's declaration: a string literal where a code goes
// is a code no list knows.
TEST(DeclaredCodes, NoThrowNamesAnUndeclaredCode) {
  const std::regex bare(
      R"re(Error::refusal\(\d{3}, "[^"]*"\s*[,)]|Error::coded\("[^"]*"\)|throw core::Error\("[a-z][A-Za-z0-9]*(\.[A-Za-z][A-Za-z0-9]*)?"\))re");
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(fs::path(QORVAN_SOURCE_DIR) / "src")) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    std::istringstream in(readFile(e.path()));
    int no = 0;
    for (std::string line; std::getline(in, line);) {
      ++no;
      if (line.find("Error") == std::string::npos || line.find('"') == std::string::npos) continue;
      if (std::regex_search(line, bare)) {
        found.push_back(fs::relative(e.path(), QORVAN_SOURCE_DIR).string() + ":" + std::to_string(no) + ": " + line);
      }
    }
  }
  std::string list;
  for (const auto& f : found) list += "\n  " + f;
  EXPECT_TRUE(found.empty()) << "throws of a code given as a bare string:" << list;
}
