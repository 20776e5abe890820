// Who calls each route of the table: a screen of the web client, or another
// program (a print agent, the installation tool, the desktop shell, a
// device). A route for the screens has its caller in web/src; the printing
// rows (receipts, documents, report PDFs, the print queue) always, and no
// other route loses its caller or gains a screen unnoticed: the routes whose
// screens are still to be built are listed below, and leave the list once a
// screen calls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/modules.hpp"
#include "api/routes.hpp"

using namespace qorvan;

namespace {

namespace fs = std::filesystem;

// The web client's own files (tests left out): each one's text and the
// files it imports.
struct WebFile {
  std::string text;
  std::vector<size_t> imports;
  bool buildsStep = false;  // writes a path whose last step is a variable
};

const std::vector<WebFile>& webFiles() {
  static const std::vector<WebFile> files = [] {
    const fs::path root = fs::path(QORVAN_SOURCE_DIR) / "web" / "src";
    std::vector<fs::path> paths;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      const std::string name = e.path().filename().string();
      if (!e.is_regular_file() || name.find(".test.") != std::string::npos) continue;
      const std::string ext = e.path().extension().string();
      if (ext != ".ts" && ext != ".tsx" && ext != ".json") continue;
      paths.push_back(fs::weakly_canonical(e.path()));
    }
    std::vector<WebFile> all(paths.size());
    const auto indexOf = [&paths](const fs::path& p) -> long {
      for (const char* suffix : {"", ".ts", ".tsx", "/index.ts", "/index.tsx"}) {
        const fs::path candidate = fs::weakly_canonical(fs::path(p.string() + suffix));
        const auto it = std::find(paths.begin(), paths.end(), candidate);
        if (it != paths.end()) return it - paths.begin();
      }
      return -1;
    };
    const std::regex lastStep(R"(\}/\$\{[^}]+\}`)");
    const std::regex relative(R"(from\s+"(\.[^"]*)\"|import\(\s*"(\.[^"]*)\")");
    for (size_t i = 0; i < paths.size(); ++i) {
      std::ifstream in(paths[i]);
      std::stringstream ss;
      ss << in.rdbuf();
      all[i].text = ss.str();
      all[i].buildsStep = std::regex_search(all[i].text, lastStep);
      for (std::sregex_iterator m(all[i].text.begin(), all[i].text.end(), relative), end; m != end; ++m) {
        const std::string target = (*m)[1].matched ? (*m)[1].str() : (*m)[2].str();
        const long k = indexOf(paths[i].parent_path() / target);
        if (k >= 0) all[i].imports.push_back(size_t(k));
      }
    }
    return all;
  }();
  return files;
}

std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  std::stringstream ss(path);
  for (std::string s; std::getline(ss, s, '/');) {
    if (!s.empty()) out.push_back(s);
  }
  return out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Whether a screen names the route: one file names the longest start of
// its fixed path under "/v1" (or its first part as a slug a screen turns
// into a path, "bill-types"); each later fixed part stands in that file as
// a step ("/post", "post") or as "/post" in a file it imports, directly or
// not (`${base}/${id}/post` in the shared document actions), or as a word
// in such a file that writes `${path}/${verb}`. A step named
// only in some unrelated screen calls nothing. The method is not told apart.
bool webCalls(const std::string& path) {
  const auto parts = segments(path);
  size_t fixed = 0;
  while (fixed < parts.size() && parts[fixed][0] != ':') ++fixed;
  if (fixed == 0) return false;
  const auto& files = webFiles();
  // The start is the longest one any file names: a file naming only
  // "/v1/pos" does not start "/pos/store-credit/credit".
  size_t longest = 0;
  std::vector<size_t> starts(files.size(), 0);
  for (size_t f = 0; f < files.size(); ++f) {
    std::string prefix = "/v1";
    for (size_t k = 0; k < fixed; ++k) {
      prefix += "/" + parts[k];
      if (contains(files[f].text, prefix)) starts[f] = k + 1;
    }
    if (starts[f] == 0 && contains(files[f].text, "\"" + parts[0] + "\"")) starts[f] = 1;
    longest = std::max(longest, starts[f]);
  }
  if (longest == 0) return false;
  for (size_t f = 0; f < files.size(); ++f) {
    if (starts[f] != longest) continue;
    const size_t start = longest;
    // What the file imports, and what the files importing it import: a
    // screen often hands its path to a shared editor beside it.
    std::vector<size_t> reach{f};
    std::set<size_t> seen{f};
    for (size_t g = 0; g < files.size(); ++g) {
      if (std::find(files[g].imports.begin(), files[g].imports.end(), f) != files[g].imports.end() &&
          seen.insert(g).second) {
        reach.push_back(g);
      }
    }
    for (size_t i = 0; i < reach.size(); ++i) {
      for (size_t k : files[reach[i]].imports) {
        if (seen.insert(k).second) reach.push_back(k);
      }
    }
    bool all = true;
    for (size_t k = start; k < parts.size() && all; ++k) {
      if (parts[k][0] == ':') continue;
      // A step as a word counts where the word can become the path's step.
      all = std::any_of(reach.begin(), reach.end(), [&](size_t r) {
        return contains(files[r].text, "/" + parts[k]) ||
               ((r == f || files[r].buildsStep) && contains(files[r].text, "\"" + parts[k] + "\""));
      });
    }
    if (all) return true;
  }
  return false;
}

// Who else calls a route: a scheduler or worker of the installation (sweeps,
// reminders, flushes of queued e-invoices and messages), a program that
// watches the server (health, diagnostics), an older client's sign-in.
enum class Caller { Screen, Scheduler, Monitor, OlderClient };

// Routes meant for other programs, by method and path.
const std::vector<std::pair<std::string, Caller>> kProgramRoutes = {
    {"GET /health", Caller::Monitor},
    {"GET /diag/currencies-health", Caller::Monitor},
    {"POST /login", Caller::OlderClient},
    {"POST /notify-outbox/process", Caller::Scheduler},
    {"POST /sales-invoices/e-invoice/flush", Caller::Scheduler},
    {"POST /sales-returns/e-invoice/flush", Caller::Scheduler},
    {"POST /sales-debit-notes/e-invoice/flush", Caller::Scheduler},
    {"POST /sales-installments/notify-due", Caller::Scheduler},
    {"POST /reception-installments/notify-due", Caller::Scheduler},
    {"POST /dining-reservations/sweep-noshow", Caller::Scheduler},
    {"POST /pos/production/sla-sweep", Caller::Scheduler},
};

// Routes whose work the screens get through another route, so no screen
// calls them: the sales-invoice posting redeems the coupon, gift card,
// loyalty and store-credit tenders of a till sale inside its own
// transaction (a redeem called beside it would spend the balance outside
// the sale) and issues the gift cards its lines sell, and the dining floors are kept through their own routes, not
// the floor text master that only the schema makes.
const std::set<std::string> kThroughAnotherRoute = {
    "POST /pos/coupons/redeem",  "POST /pos/gift-cards/redeem",   "POST /pos/gift-cards/issue",
    "POST /pos/loyalty/redeem",  "POST /pos/store-credit/redeem", "GET /dining-table-floors",
    "POST /dining-table-floors", "PUT /dining-table-floors/:id",  "DELETE /dining-table-floors/:id",
};

// The printing rows: a screen of the web client calls each.
const std::set<std::string> kPrinting = {
    "POST /pos/print-queue/receipt",      "POST /pos/print-queue/document",
    "POST /reports/engine/pdf",           "GET /pos/print-queue",
    "GET /pos/print-queue/summary",       "POST /pos/print-queue/claim",
    "POST /pos/print-queue/:id/complete", "POST /pos/print-queue/:id/status",
    "POST /pos/print-queue/:id/retry",
};

// Routes for the screens that no screen calls yet.
const std::set<std::string> kNotYetOnAScreen = {
#include "web_callers_pending.inc"
};

Caller callerOf(const std::string& row) {
  for (const auto& [r, caller] : kProgramRoutes) {
    if (row == r) return caller;
  }
  return Caller::Screen;
}

TEST(WebCallers, EveryRouteForTheScreensHasItsCallerInTheWebClient) {
  std::set<std::string> rows;
  for (const auto& m : api::serverModules()) {
    for (const auto& r : m.routes) rows.insert(r.method + " " + r.path);
  }
  ASSERT_GT(rows.size(), 500u);
  for (const auto& p : kPrinting) EXPECT_TRUE(rows.count(p)) << p << " is no route";
  std::vector<std::string> uncalled;
  for (const auto& row : rows) {
    if (callerOf(row) != Caller::Screen) continue;
    if (kThroughAnotherRoute.count(row)) {
      EXPECT_FALSE(webCalls(row.substr(row.find(' ') + 1))) << row << " is called now: its screen does the work twice";
      continue;
    }
    const std::string path = row.substr(row.find(' ') + 1);
    const bool called = webCalls(path);
    if (kPrinting.count(row)) {
      EXPECT_TRUE(called) << row << ": no screen calls it";
    }
    if (!called) uncalled.push_back(row);
    if (called && kNotYetOnAScreen.count(row)) ADD_FAILURE() << row << " is called now: take it off the pending list";
  }
  for (const auto& row : uncalled) {
    if (!kNotYetOnAScreen.count(row) && !kPrinting.count(row)) ADD_FAILURE() << row << ": no screen calls it";
  }
  for (const auto& row : kNotYetOnAScreen) EXPECT_TRUE(rows.count(row)) << row << " is no route any more";
  for (const auto& [row, caller] : kProgramRoutes) EXPECT_TRUE(rows.count(row)) << row << " is no route any more";
  for (const auto& row : kThroughAnotherRoute) EXPECT_TRUE(rows.count(row)) << row << " is no route any more";
  if (::testing::Test::HasFailure()) {
    std::cerr << "uncalled routes:\n";
    for (const auto& row : uncalled) std::cerr << "    \"" << row << "\",\n";
  }
}

TEST(WebCallers, AStepAfterAnIdIsNamedOnItsOwn) {
  // The matcher's own cases, on paths the client names as it builds them.
  EXPECT_TRUE(webCalls("/pos/print-queue/receipt"));
  EXPECT_TRUE(webCalls("/sales-invoices/:id/post"));
  EXPECT_FALSE(webCalls("/no-such-route"));
  EXPECT_FALSE(webCalls("/sales-invoices/:id/no-such-step"));
  // A step only some other screen names, or a start only a shorter path
  // names ("/v1/pos"), calls nothing.
  EXPECT_TRUE(webCalls("/pos/store-credit/lookup"));
  EXPECT_FALSE(webCalls("/pos/store-credit/no-such-step"));
  EXPECT_FALSE(webCalls("/pos/no-such-wallet/lookup"));
}

}  // namespace
