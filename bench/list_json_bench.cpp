// Throughput of the list reply for a full page of 10000 typical rows.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "http/lists/list_query.hpp"
#include "http/lists/report_pager.hpp"

using nlohmann::json;
using qorvan::http::ListQuery;

namespace {

// Separates the cost of building JSON row objects from the cost of encoding them. makeRows
// produces one fixed set of records, prepared before each timed loop, and makeItems turns such
// records into a JSON array through to_json. BM_ListReply and BM_PlainDump start from a finished
// array, BM_ListReplyWithRowBuild calls makeItems inside the loop, and BM_ReportReply passes the
// records themselves. Each benchmark counts kRows items per iteration, so their rates can be
// compared directly.
constexpr int kRows = 10000;

struct InvoiceRow {
  int64_t id;
  std::string documentNo;
  std::string docDate;
  int64_t customerId;
  std::string customerTxt;
  std::string status;
  std::string notes;
  double netTotal;
  double paidTotal;
  int64_t lineCount;
};

// Found by argument-dependent lookup when makeItems pushes a row, so it must stay in the namespace
// of InvoiceRow. nlohmann::json sorts object keys by name, so the order written here does not
// reach the output.
void to_json(json& j, const InvoiceRow& r) {
  j = json{{"id", r.id},
           {"documentNo", r.documentNo},
           {"docDate", r.docDate},
           {"customerId", r.customerId},
           {"customerTxt", r.customerTxt},
           {"status", r.status},
           {"notes", r.notes},
           {"netTotal", r.netTotal},
           {"paidTotal", r.paidTotal},
           {"lineCount", r.lineCount}};
}

std::vector<InvoiceRow> makeRows() {
  std::vector<InvoiceRow> v;
  v.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    // The values depend on i alone, so runs encode identical data. For i = 100 the row has id 101,
    // number SI-100100, customer 1003 (100 % 97 = 3), status "posted" (100 % 3 = 1), net 1334.5,
    // paid 1050.25 and 5 lines.
    v.push_back({i + 1, "SI-" + std::to_string(100000 + i), "2024-05-01T09:30:00Z", 1000 + i % 97,
                 "Customer " + std::to_string(i % 97) + " Trading Ltd", i % 3 ? "posted" : "draft",
                 "delivered to the north warehouse", 1234.5 + i, 1000.25 + i / 2.0, 1 + i % 12});
  }
  return v;
}

json makeItems(const std::vector<InvoiceRow>& rows) {
  // Starts as an explicit array because a default json value is null and would be dumped as null,
  // not [], if there were no rows.
  json items = json::array();
  for (const auto& r : rows) items.push_back(r);
  return items;
}

ListQuery allQuery() {
  ListQuery q;
  q.All = true;
  return q;
}

// listReply alone: the route's page rows are already JSON objects.
void BM_ListReply(benchmark::State& state) {
  const json items = makeItems(makeRows());
  const ListQuery q = allQuery();
  size_t bytes = 0;
  for (auto _ : state) {
    auto r = qorvan::http::listReply(items, kRows, q);
    bytes = r.body.size();
    benchmark::DoNotOptimize(r.body.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["bodyBytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListReply)->Unit(benchmark::kMillisecond);

// What a route does after its read: build the row objects, reply, free them.
void BM_ListReplyWithRowBuild(benchmark::State& state) {
  const auto rows = makeRows();
  const ListQuery q = allQuery();
  for (auto _ : state) {
    auto r = qorvan::http::listReply(makeItems(rows), kRows, q);
    benchmark::DoNotOptimize(r.body.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ListReplyWithRowBuild)->Unit(benchmark::kMillisecond);

// The report pager over row records: each row is encoded into the reply.
void BM_ReportReply(benchmark::State& state) {
  const auto rows = makeRows();
  const ListQuery q = allQuery();
  const json summary = {{"netTotal", 1.0}, {"count", kRows}};
  for (auto _ : state) {
    auto r = qorvan::http::reportReply(rows, summary, q);
    benchmark::DoNotOptimize(r.body.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ReportReply)->Unit(benchmark::kMillisecond);

// Baseline: one plain dump of the same rows.
void BM_PlainDump(benchmark::State& state) {
  const json items = makeItems(makeRows());
  for (auto _ : state) {
    std::string s = items.dump();
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_PlainDump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
