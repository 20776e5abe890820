// The statements, schema DDL and writable transactions (the lock rows'
// included) of one steady first collection of a booking with one cash
// receipt (POST /api/v1/reception-bookings/:id/pay, mode "full") through
// the real route table in process, on the database bench/reception_collect.sh
// has filled, once its server has stopped, with the server's environment.
// Two collections outside the count warm the pool and the caches.
//
//   reception_collect_statements <user> <password> <main db> <files db> <cash method> <first booking> <collections>
//                                <create day YYYY-MM-DD>
//
// Then the same of a steady booking create of one service line (for the
// patient, department, doctor and service of the next booking). COLLECT_TRACE=1
// lists the statements of one more collection and one more create by
// purpose: the verb and the first table each names, counted; 2 also each
// statement in order.
#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/env.hpp"
#include "db/database.hpp"
#include "db/schema.hpp"
#include "document_post_bench.hpp"

using namespace qorvan;

namespace {

std::vector<std::string> g_trace;
void traceStatement(std::string_view sql) { g_trace.emplace_back(sql); }

// "SELECT salesInvoice", "INSERT journalEntry", ...: the verb and the first
// quoted name after FROM, INTO, UPDATE or PROCEDURE.
std::string purposeOf(const std::string& sql) {
  static const std::regex verb(R"(^\s*(\w+))");
  static const std::regex table(R"re((?:FROM|INTO|UPDATE|PROCEDURE)\s+"([^"]+)")re", std::regex::icase);
  std::smatch v, t;
  std::string out = std::regex_search(sql, v, verb) ? v[1].str() : std::string("?");
  if (std::regex_search(sql, t, table)) out += " " + t[1].str();
  return out;
}

// Runs fn once with its statements seen and prints them by purpose (and,
// each, in order); false when fn fails.
template <typename F>
bool traced(const char* what, bool each, F&& fn) {
  g_trace.clear();
  db::setStatementObserver(traceStatement);
  const bool ok = fn();
  db::setStatementObserver(nullptr);
  if (!ok) return false;
  std::map<std::string, int> byPurpose;
  for (const std::string& sql : g_trace) ++byPurpose[purposeOf(sql)];
  std::printf("%s, %zu statements by purpose:\n", what, g_trace.size());
  for (const auto& [purpose, n] : byPurpose) std::printf("  %3d %s\n", n, purpose.c_str());
  if (each)
    for (size_t i = 0; i < g_trace.size(); ++i) std::printf("  %3zu. %s\n", i + 1, g_trace[i].substr(0, 220).c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr,
                 "usage: %s <user> <password> <main db> <files db> <cash method> <first booking> <collections> "
                 "<create day>\n",
                 argv[0]);
    return 2;
  }
  const int64_t cash = std::atoll(argv[5]);
  int64_t booking = std::atoll(argv[6]);
  const int collections = std::max(1, std::atoi(argv[7]));
  bench::InProcessServer server;
  const std::string token = bench::signInEmbedded(*server.router, argv[1], argv[2], argv[3], argv[4]);
  if (token.empty()) return 1;
  const bench::SignedInCalls call(*server.router, token);
  const std::string body = "{\"mode\":\"full\",\"paymentMethodId\":" + std::to_string(cash) + "}";
  const auto collect = [&] {
    auto r = call("POST", "/api/v1/reception-bookings/" + std::to_string(booking++) + "/pay", body);
    if (r.status != 200)
      std::fprintf(stderr, "reception_collect_statements: collection answered %d: %s\n", r.status, r.res.body.c_str());
    return r.status == 200;
  };
  for (int i = 0; i < 2; ++i)
    if (!collect()) return 1;
  const uint64_t statements = db::statementsRun(), ddl = db::schemaDDLCount(), writes = db::writeTransactionsBegun();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < collections; ++i)
    if (!collect()) return 1;
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "steady first collection with one cash receipt: %.1f statements, %.1f schema DDL, %.1f writable transactions "
      "(the lock rows' included), %.2f ms each (%d)\n",
      static_cast<double>(db::statementsRun() - statements) / collections,
      static_cast<double>(db::schemaDDLCount() - ddl) / collections,
      static_cast<double>(db::writeTransactionsBegun() - writes) / collections, ms / collections, collections);
  const std::string trace = core::env::get("COLLECT_TRACE");
  if ((trace == "1" || trace == "2") && !traced("one collection", trace == "2", collect)) return 1;

  // A booking made as the desk makes one, for the patient, department,
  // doctor and service of the next booking: one service line, Booked, each
  // in a slot of its own on the create day.
  auto next = call("GET", "/api/v1/reception-bookings/" + std::to_string(booking));
  if (next.status != 200) {
    std::fprintf(stderr, "reception_collect_statements: the booking read answered %d\n", next.status);
    return 1;
  }
  const nlohmann::json item = next.json()["item"];
  nlohmann::json made = {{"patientId", item.value("patientId", int64_t{0})},
                         {"departmentId", item.value("departmentId", int64_t{0})},
                         {"doctorId", item.value("doctorId", int64_t{0})},
                         {"serviceId", item.value("serviceId", int64_t{0})}};
  int slot = 0;
  const std::string day = argv[8];
  const auto create = [&] {
    char at[32];
    std::snprintf(at, sizeof at, "%s %02d:%02d", day.c_str(), slot / 4 % 24, slot % 4 * 15);
    ++slot;
    made["appointmentAt"] = at;
    auto r = call("POST", "/api/v1/reception-bookings", made.dump());
    if (r.status != 200)
      std::fprintf(stderr, "reception_collect_statements: a create answered %d: %s\n", r.status, r.res.body.c_str());
    return r.status == 200;
  };
  if (!create()) return 1;
  const uint64_t createStatements = db::statementsRun(), createWrites = db::writeTransactionsBegun();
  const auto createStart = std::chrono::steady_clock::now();
  for (int i = 0; i < collections; ++i)
    if (!create()) return 1;
  std::printf("steady booking create of one line: %.1f statements, %.1f writable transactions, %.2f ms each (%d)\n",
              static_cast<double>(db::statementsRun() - createStatements) / collections,
              static_cast<double>(db::writeTransactionsBegun() - createWrites) / collections,
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - createStart).count() /
                  collections,
              collections);
  if ((trace == "1" || trace == "2") && !traced("one booking create", trace == "2", create)) return 1;
  return 0;
}
