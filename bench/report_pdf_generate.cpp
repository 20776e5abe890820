// GeneratePDF of one Arabic report (ROWS rows of 8 columns), N times through
// the engine's daemon and M times through the one-shot command line: p50
// and p99 of each road and the PDF's size. Run by bench/report_pdf.sh with
// QORVAN_REPORT_ENGINE_ROOT and QORVAN_REPORT_ENGINE_PORT set.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "printing/report_engine.hpp"
#include "printing/report_engine_client.hpp"

namespace re = qorvan::printing::reportengine;
using nlohmann::json;

namespace {

// Every value depends only on the row number, so both roads render the same document and their
// times and sizes can be compared. A count of zero or less skips the loop and leaves an empty rows
// array.
json report(int rows) {
  json columns = json::array();
  const char* labels[] = {"الرمز", "الصنف", "الوحدة", "الكمية", "السعر", "الخصم", "الضريبة", "الإجمالي"};
  // The keys run c0 to c7 and must match those set on each row below; the bound is the number of
  // labels.
  for (int c = 0; c < 8; ++c) columns.push_back({{"key", "c" + std::to_string(c)}, {"label", labels[c]}});
  json data = json::array();
  for (int r = 1; r <= rows; ++r) {
    json row;
    row["c0"] = "C-" + std::to_string(1000 + r);
    row["c1"] = "صنف تجريبي رقم " + std::to_string(r);
    row["c2"] = "قطعة";
    // Cycles through 1 to 17: row 16 gives 17 and row 17 gives 1 again.
    row["c3"] = r % 17 + 1;
    row["c4"] = std::to_string(r * 3) + ".25";
    row["c5"] = "0.00";
    row["c6"] = "15%";
    row["c7"] = std::to_string(r * 7) + ".50";
    data.push_back(row);
  }
  // A braced list of pairs that each start with a string becomes a JSON object, here nested. The
  // print time is a constant, so it does not differ between runs.
  return {{"meta", {{"title", "تقرير المبيعات التفصيلي"}, {"branch", "الفرع الرئيسي"}}},
          {"locale", "ar"},
          {"table", {{"columns", columns}, {"rows", data}}},
          {"printMeta", {{"userFullName", "مستخدم القياس"}, {"printedAt", "2026-01-01T00:00:00Z"}}}};
}

// Sorts its own copy, so the caller's samples keep their run order, then takes the nearest rank
// without interpolating. With 30 samples p50 is 0.5 * 29 + 0.5 = 15, the sixteenth smallest, and
// p99 is 29.21, cut to index 29, the slowest run.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Each run overwrites bytes, so the caller is left with the size of the last PDF. An exception
// from fn passes straight through and the samples taken so far are lost.
template <typename F>
std::vector<double> timed(int n, size_t& bytes, F&& fn) {
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    bytes = fn().size();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 500;
  const int daemonRuns = argc > 2 ? std::atoi(argv[2]) : 30;
  const int oneShotRuns = argc > 3 ? std::atoi(argv[3]) : 10;
  const json config = report(rows);
  const auto ctx = qorvan::core::Context::background();
  try {
    const std::string root = re::Root();
    // The first request starts the daemon: not counted.
    auto t0 = std::chrono::steady_clock::now();
    size_t bytes = re::GeneratePDF(ctx, config).size();
    double first = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // Startup was paid by the request above, so these samples hold steady requests only.
    auto daemon = timed(daemonRuns, bytes, [&] { return re::GeneratePDF(ctx, config); });
    size_t oneShotBytes = 0;
    auto oneShot = timed(oneShotRuns, oneShotBytes, [&] { return re::generateViaSpawnCLI(ctx, root, config); });
    std::printf("report: %d rows x 8 columns, Arabic\n", rows);
    std::printf("first request (daemon start): %.0f ms\n", first);
    std::printf("daemon   %3d runs: p50 %7.1f ms  p99 %7.1f ms  pdf %zu bytes\n", daemonRuns, percentile(daemon, 0.5),
                percentile(daemon, 0.99), bytes);
    std::printf("one-shot %3d runs: p50 %7.1f ms  p99 %7.1f ms  pdf %zu bytes\n", oneShotRuns, percentile(oneShot, 0.5),
                percentile(oneShot, 0.99), oneShotBytes);
  } catch (const std::exception& e) {
    // All figures are printed after both roads have finished, so a failed run leaves this message
    // and no partial results.
    std::fprintf(stderr, "report_pdf_generate: %s\n", e.what());
    return 1;
  }
  return 0;
}
