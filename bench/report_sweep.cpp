// Every GET row of the subsystems FIRST..LAST (default 13..23) timed once
// warm on a bench's database: the real route table in process (sign-in, the
// protected road and the handler, no transport), the rows taken from the
// modules' own route tables so that a new list or report is not forgotten.
// A row's path parameters come from the seeded data: ":slug" of the
// workshop reports is each report, any other parameter the first id of the
// list its path starts with (none there: the row is skipped, with why). A
// row that needs query parameters gets them from the hints below (a row
// still refused is listed with its answer). Run by bench/report_sweep.sh on
// each bench's database once the bench's server has stopped (the embedded
// engine opens a file in one process only), with the server's environment.
//
//   report_sweep <user> <password> <main db> <files db> <label> [first] [last]
//
// Prints one tab-separated line per target, slowest first:
//   label  ms  statements  status  target  row's path  note  DDL  subsystem
// (status 0: skipped, the note says why; DDL: schema statements the timed
// requests ran, none when steady; subsystem: the number of the row's module).
// ms is the median of three requests after one warm-up (one request when
// the warm-up took over 3 s); statements the mean of those requests.
//
// With SWEEP_SORTS naming a file of "<list path><TAB><sort keys>" lines
// (bench/screen_sorts.py: the keys the screens offer), each list row that
// answered with items is timed again sorted by each of its keys each way
// (sortBy, sortDir), and searched (search=SWEEP_SEARCH, default "10").
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/modules.hpp"
#include "auth/menu_presets.hpp"
#include "core/env.hpp"
#include "db/database.hpp"
#include "document_post_bench.hpp"
#include "support/http_call.hpp"

using namespace qorvan;

namespace {

struct Result {
  double ms = 0;
  double statements = 0;
  int status = 0;
  std::string target;
  std::string pattern;  // the route row's path
  std::string note;
  uint64_t ddl = 0;  // schema DDL of the timed requests
  int subsystem = 0;
};

std::string today() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Query parameters that rows need to answer at all; "{today}" is the date,
// "{first:/path}" the first id of that list.
const std::map<std::string, std::string>& queryHints() {
  static const std::map<std::string, std::string> hints = {
      {"/customer-devices/by-serial", "serial=REPORT-1"},
      {"/clinical-exams/doctor-queue", "date={today}&doctorId={first:/accounts?type=0}"},
      {"/clinical-exams/completed", "date={today}"},
      {"/reception-bookings", "date={today}"},
      {"/mar-due-doses", "admissionId={first:/admissions}"},
      {"/maintenance-requests/repair-guarantee-hint", "customerDeviceId={first:/customer-devices}"},
      {"/maintenance-requests/history", "customerDeviceId={first:/customer-devices}"},
      {"/pos/item-alternatives", "itemId={first:/items}"},
      {"/reports/account-statement", "accountCardId={first:/account-cards}"},
      {"/accounts", "type=2"},
  };
  return hints;
}

// Parameters whose rows are not those of the list their path starts with.
const std::map<std::string, std::string>& paramLists() {
  static const std::map<std::string, std::string> lists = {
      {"bookingId", "/reception-bookings?date={today}"},
      {"patientId", "/accounts?type=6"},
      {"doctorId", "/accounts?type=0"},
  };
  return lists;
}

// The first array of a reply (the reply itself, or its first member that is
// one), the first element's "id".
std::optional<int64_t> firstId(const nlohmann::json& j) {
  const nlohmann::json* arr = nullptr;
  if (j.is_array()) {
    arr = &j;
  } else if (j.is_object()) {
    for (const char* k : {"items", "data", "rows"}) {
      if (j.contains(k) && j[k].is_array()) {
        arr = &j[k];
        break;
      }
    }
    if (!arr) {
      for (const auto& [k, v] : j.items()) {
        if (v.is_array()) {
          arr = &v;
          break;
        }
      }
    }
  }
  if (!arr || arr->empty() || !(*arr)[0].is_object()) return std::nullopt;
  const auto& row = (*arr)[0];
  if (row.contains("id") && row["id"].is_number_integer()) return row["id"].get<int64_t>();
  return std::nullopt;
}

// The sort keys of each list path, from the SWEEP_SORTS file.
std::map<std::string, std::vector<std::string>> screenSorts(const std::string& file) {
  std::map<std::string, std::vector<std::string>> out;
  if (file.empty()) return out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::istringstream keys(line.substr(tab + 1));
    for (std::string k; keys >> k;) out[line.substr(0, tab)].push_back(k);
  }
  return out;
}

bool hasItems(const nlohmann::json& j) { return j.is_object() && j.contains("items") && j["items"].is_array(); }

std::string messageOf(const testsupport::Reply& r) {
  const auto j = r.json();
  if (j.is_object() && j.contains("message") && j["message"].is_string()) return j["message"].get<std::string>();
  return r.res.body.substr(0, 80);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: report_sweep <user> <password> <main db> <files db> <label> [first] [last]\n");
    return 2;
  }
  const std::string label = argv[5];
  const int first = argc > 6 ? std::atoi(argv[6]) : 13;
  const int last = argc > 7 ? std::atoi(argv[7]) : 23;
  bench::InProcessServer server;
  auto& app = *server.router;
  const std::string token = bench::signInEmbedded(app, argv[1], argv[2], argv[3], argv[4]);
  if (token.empty()) return 1;
  const bench::SignedInCalls call(app, token);
  const std::string api = "/api/v1";

  // The first id of each list asked for, "" when it has none.
  std::map<std::string, std::string> ids;
  auto idOf = [&](const std::string& list) -> std::string {
    auto it = ids.find(list);
    if (it != ids.end()) return it->second;
    std::string id, target = list;
    for (size_t at; (at = target.find("{today}")) != std::string::npos;) target.replace(at, 7, today());
    const auto r = call("GET", api + target);
    if (r.status == 200) {
      if (auto v = firstId(r.json())) id = std::to_string(*v);
    }
    ids[list] = id;
    return id;
  };
  auto fillQuery = [&](std::string q, std::string& missing) {
    for (size_t at; (at = q.find("{today}")) != std::string::npos;) q.replace(at, 7, today());
    for (size_t at; (at = q.find("{first:")) != std::string::npos;) {
      const size_t end = q.find('}', at);
      const std::string list = q.substr(at + 7, end - at - 7);
      const std::string id = idOf(list);
      if (id.empty()) missing = list;
      q.replace(at, end - at + 1, id.empty() ? "0" : id);
    }
    return q;
  };

  // The rows of the subsystems, each path with its parameters filled.
  std::vector<Result> results;
  std::set<std::string> seen;
  struct Target {
    std::string target, pattern;
    int subsystem;
    bool variant = false;  // a sort or search of a list timed before it
  };
  std::vector<Target> targets;
  for (const auto& m : api::serverModules()) {
    if (m.subsystem < first || m.subsystem > last) continue;
    for (const auto& row : m.routes) {
      if (row.layer != handler::Layer::Protected || row.method != "GET") continue;
      std::vector<std::string> paths;
      if (row.path == "/maintenance/reports/:slug") {
        for (const auto& s : auth::maintenanceReportSlugs()) paths.push_back("/maintenance/reports/" + s);
      } else {
        paths.push_back(row.path);
      }
      for (std::string path : paths) {
        std::string skip;
        for (size_t at; skip.empty() && (at = path.find("/:")) != std::string::npos;) {
          const size_t end = path.find('/', at + 1);
          const std::string param = path.substr(at + 2, (end == std::string::npos ? path.size() : end) - at - 2);
          const auto named = paramLists().find(param);
          std::string list = named != paramLists().end() ? named->second : path.substr(0, at);
          // A list that answers only with its query (the customers by kind).
          const auto needs = queryHints().find(list);
          if (needs != queryHints().end() && needs->second.find('{') == std::string::npos) list += "?" + needs->second;
          const std::string id = idOf(list);
          if (id.empty()) {
            skip = "no row in " + list;
            break;
          }
          path.replace(at + 1, (end == std::string::npos ? path.size() : end) - at - 1, id);
        }
        std::string target = path;
        const auto hint = queryHints().find(row.path);
        if (skip.empty() && hint != queryHints().end()) {
          std::string missing;
          target += "?" + fillQuery(hint->second, missing);
          if (!missing.empty()) skip = "no row in " + missing;
        }
        if (!seen.insert(target).second) continue;
        if (!skip.empty()) {
          results.push_back({0, 0, 0, target, row.path, skip, 0, m.subsystem});
          continue;
        }
        targets.push_back({target, row.path, m.subsystem, false});
      }
    }
  }

  const auto sorts = screenSorts(core::env::get("SWEEP_SORTS"));
  const std::string search = core::env::lookup("SWEEP_SEARCH").value_or("10");
  for (size_t t = 0; t < targets.size(); ++t) {
    const auto [target, pattern, subsystem, variant] = targets[t];
    Result res;
    bool listed = false;
    res.target = target;
    res.pattern = pattern;
    res.subsystem = subsystem;
    auto timed = [&](double& ms) {
      const uint64_t before = db::statementsRun();
      const auto start = std::chrono::steady_clock::now();
      const auto r = call("GET", api + target);
      ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      res.status = r.status;
      if (r.status != 200) res.note = messageOf(r);
      listed = r.status == 200 && hasItems(r.json());
      return db::statementsRun() - before;
    };
    double warm = 0;
    timed(warm);
    // A list of the screens: its sorts each way and a search, as rows of
    // their own after it (after the query a row needs, when it has one).
    const size_t query = target.find('?');
    const auto keys = sorts.find(target.substr(0, query));
    const std::string joint = query == std::string::npos ? "?" : "&";
    if (listed && !sorts.empty() && !variant) {
      std::vector<Target> variants;
      if (keys != sorts.end()) {
        for (const auto& k : keys->second) {
          for (const char* dir : {"asc", "desc"})
            variants.push_back({target + joint + "sortBy=" + k + "&sortDir=" + dir, pattern, subsystem, true});
        }
      }
      variants.push_back({target + joint + "search=" + search, pattern, subsystem, true});
      for (auto& v : variants) {
        if (seen.insert(v.target).second) targets.insert(targets.begin() + static_cast<std::ptrdiff_t>(t + 1), v);
      }
    }
    if (res.status != 200) {
      res.ms = warm;
      results.push_back(res);
      continue;
    }
    const int rounds = warm > 3000 ? 1 : 3;
    std::vector<double> ms(rounds);
    uint64_t statements = 0;
    const uint64_t ddlBefore = db::schemaDDLCount();
    for (int i = 0; i < rounds; ++i) statements += timed(ms[i]);
    res.ddl = db::schemaDDLCount() - ddlBefore;
    std::sort(ms.begin(), ms.end());
    res.ms = ms[rounds / 2];
    res.statements = static_cast<double>(statements) / rounds;
    results.push_back(res);
  }

  std::stable_sort(results.begin(), results.end(), [](const Result& a, const Result& b) { return a.ms > b.ms; });
  for (const auto& r : results) {
    std::printf("%s\t%.1f\t%.1f\t%d\t%s\t%s\t%s\t%llu\t%d\n", label.c_str(), r.ms, r.statements, r.status,
                r.target.c_str(), r.pattern.c_str(), r.note.c_str(), static_cast<unsigned long long>(r.ddl),
                r.subsystem);
  }
  return 0;
}
