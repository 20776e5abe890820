/*
 * Serves the report engine over HTTP: a status probe, a validation that renders nothing, and a PDF
 * download, mounted together under the rights of the report screens. Both POST handlers read the
 * body through one parser, which keeps the configuration as JSON text and refuses malformed
 * fields. The PDF handler then validates that text, insists on table rows, opens the databases,
 * enriches the text and hands it to the engine. The order matters: a request that can be refused
 * from its body alone is refused before a database is opened or a render begins.
 */
#include "printing/server/report_engine_routes.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "auth/menu_scope.hpp"
#include "core/apierr.hpp"
#include "core/env.hpp"
#include "core/json_body.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "handler/request_input.hpp"
#include "handler/work.hpp"
#include "printing/report_engine.hpp"
#include "printing/report_engine_client.hpp"
#include "printing/server/report_config.hpp"
#include "handler/codes.hpp"
#include "printing/server/codes.hpp"

namespace qorvan::printing {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
// Counts bytes, not characters, so a name in a multi-byte script reaches it with fewer letters.
constexpr size_t kFileNameMaxBytes = 120;
// Bounds the render alone: its context is made after the configuration has been enriched.
constexpr std::chrono::seconds kReportLimit{300};

// The body both POST routes read. An absent field keeps its default, so brandBranchId 0 leaves the
// session's branch in force.
struct PdfRequest {
  std::string config;  // the configuration as JSON text; "" when absent
  int64_t brandBranchId = 0;
  std::string fileName;
  std::string locale;
};

// A body of JSON null counts as an empty request, which requireConfig then refuses; any other body
// that is not an object is refused here.
PdfRequest parseRequest(const http::Ctx& c) {
  std::optional<json> j = core::parseJsonBody(c.req().body);
  if (!j || !(j->is_object() || j->is_null())) throw core::Error::refusal(codes::kInvalidRequestBodyText);
  PdfRequest r;
  if (j->is_null()) return r;
  // The value is dumped back to text whatever its type, so an explicit null becomes the text
  // "null", passes requireConfig and is left to the validation. The replace handler keeps invalid
  // UTF-8 from making dump throw.
  if (auto it = j->find("config"); it != j->end()) r.config = it->dump(-1, ' ', false, json::error_handler_t::replace);
  auto text = [&](const char* key, std::string& out) {
    auto it = j->find(key);
    if (it == j->end() || it->is_null()) return;
    if (!it->is_string()) throw core::Error::refusal(codes::kInvalidRequestBodyText);
    out = it->get<std::string>();
  };
  text("fileName", r.fileName);
  text("locale", r.locale);
  std::optional<int64_t> brand;
  if (!handler::readInteger(*j, "brandBranchId", brand)) throw core::Error::refusal(codes::kInvalidRequestBodyText);
  if (brand) r.brandBranchId = *brand;
  return r;
}

// Only an absent key leaves config empty, since a dumped JSON value has at least one character.
void requireConfig(const PdfRequest& r) {
  if (r.config.empty()) throw core::Error::refusal(codes::kConfigIsRequiredText);
}

// One log line per mark while QORVAN_REPORT_TIMING is "1".
class Timing {
 public:
  // The variable is read for each Timing, so each PDF request sees its current value.
  Timing() : on_(core::text::trim_space(core::env::get("QORVAN_REPORT_TIMING")) == "1") {}
  void mark(const char* name) {
    if (!on_) return;
    auto now = Clock::now();
    core::log_debug("[report-timing] {}: +{} (total {})", name, shortDuration(now - last_), shortDuration(now - start_));
    last_ = now;
  }

 private:
  bool on_;
  // Must stay declared before last_, which is initialized from it: members are initialized in the
  // order of their declaration.
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_ = start_;
};

// A number with up to `decimals` places, trailing zeros dropped.
std::string trimmedFixed(double v, int decimals) {
  std::string s = fmt::format("{:.{}f}", v, decimals);
  // Without a point the zeros are digits that count: "100" would otherwise shrink to "1".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

}  // namespace

// Picks the largest unit, up to minutes, in which the value is at least 1, with places down to one
// nanosecond: 1500000 ns prints as 1.500000 and is trimmed to "1.5ms". There is no hour, so 3723 s
// gives "62m3s".
std::string shortDuration(std::chrono::nanoseconds d) {
  const int64_t ns = d.count();
  if (ns == 0) return "0s";
  const char* sign = ns < 0 ? "-" : "";
  const double a = static_cast<double>(ns < 0 ? -ns : ns);
  if (a < 1e3) return sign + trimmedFixed(a, 0) + "ns";
  if (a < 1e6) return sign + trimmedFixed(a / 1e3, 3) + "µs";
  if (a < 1e9) return sign + trimmedFixed(a / 1e6, 6) + "ms";
  if (a < 60e9) return sign + trimmedFixed(a / 1e9, 9) + "s";
  const int64_t mins = static_cast<int64_t>(a / 60e9);
  // 90.5 s has one whole minute and 30.5 s left, which gives "1m30.5s".
  return sign + std::to_string(mins) + "m" + trimmedFixed((a - static_cast<double>(mins) * 60e9) / 1e9, 9) + "s";
}

std::string sanitizeReportPdfFileName(std::string_view name) {
  std::string n(core::text::trim_space(name));
  if (n.empty()) return "qorvan-report.pdf";
  for (char& ch : n) {
    // The name is placed between double quotes in Content-Disposition, where a quote of its own
    // would end it early.
    if (ch == '\\' || ch == '/' || ch == '"') ch = '_';
  }
  // The test ignores case: "March.PDF" stays as it is, "march" becomes "march.pdf".
  if (!core::text::ascii_lower(n).ends_with(".pdf")) n += ".pdf";
  if (n.size() > kFileNameMaxBytes) n.resize(kFileNameMaxBytes);
  return n;
}

namespace {

// The engine's files as named within the folder that holds the engine (the
// installation's), and "" (left out) for a file elsewhere on the machine:
// a signed-in user learns nothing of the machine's folders.
reportengine::Status withinInstallation(reportengine::Status s) {
  if (s.root.empty()) return s;
  // With the root /srv/app/engine the base is /srv/app, and the root itself is then named
  // "engine".
  const std::filesystem::path base = std::filesystem::path(s.root).lexically_normal().parent_path();
  auto named = [&](std::string& path) {
    if (path.empty()) return;
    const std::filesystem::path rel = std::filesystem::path(path).lexically_normal().lexically_relative(base);
    const std::string text = rel.string();
    // An empty result has no relation to the base, "." is the base itself and a leading ".."
    // climbs out of it; these are blanked.
    path = rel.empty() || text == "." || text.rfind("..", 0) == 0 ? std::string() : text;
  };
  // The base was taken before this call overwrites s.root, so the later names do not depend on the
  // order.
  named(s.root);
  named(s.cliPath);
  named(s.nodeExecutable);
  named(s.daemonServerPath);
  // Only a hint that starts with a slash is treated as a path; other text is kept as given.
  if (!s.browserHint.empty() && s.browserHint.front() == '/') named(s.browserHint);
  return s;
}

}  // namespace

// The outer "ok" is a constant: the engine's condition is told by the engine object alone.
void GetReportEngineStatus(http::Ctx& c) {
  nlohmann::ordered_json j{{"status", "ok"},
                           {"engine", reportengine::statusJSON(withinInstallation(reportengine::Probe()))}};
  c.json(200, j);
}

// A configuration that fails validation still answers 200, with its errors in the reply; the PDF
// route answers 400 for the same errors.
void PostReportEngineValidate(http::Ctx& c) {
  const PdfRequest r = parseRequest(c);
  requireConfig(r);
  nlohmann::ordered_json j{{"status", "ok"}, {"validation", validationJSON(ValidateConfig(r.config))}};
  c.json(200, j);
}

void PostReportEnginePdf(http::Ctx& c) {
  const PdfRequest r = parseRequest(c);
  requireConfig(r);
  if (ValidationResult v = ValidateConfig(r.config); !v.ok) {
    std::string message;
    for (const auto& e : v.errors) message += (message.empty() ? "" : "; ") + e;
    throw core::Error::refusal(400, message);
  }
  json rows;
  try {
    json cfg = json::parse(r.config);
    // Each level is checked to be an object before value() looks into it. Otherwise rows stays
    // null and the array check below refuses the request.
    if (cfg.is_object() && cfg.contains("table") && cfg["table"].is_object()) rows = cfg["table"].value("rows", json());
  } catch (const json::exception&) {
    throw core::Error::refusal(codes::kInvalidConfigJsonText);
  }
  if (!rows.is_array() || rows.empty()) throw core::Error::refusal(codes::kConfigTableRowsIsRequiredText);

  const std::string locale = r.locale.empty() || core::text::trim_space(r.locale).empty()
                                 ? std::string("ar")
                                 : std::string(core::text::trim_space(r.locale));
  Timing timing;
  handler::Work mainWork(c, handler::Timeout::Long, handler::SessionDB::Main);
  handler::Work filesWork(c, handler::Timeout::Long, handler::SessionDB::Files);
  timing.mark("open databases");
  const session::UserInfo& user = mainWork.user();
  std::string who(core::text::trim_space(user.FullName));
  if (who.empty()) who = std::string(core::text::trim_space(user.Username));
  // EnrichConfig takes 0 for no branch, so a session value below 1 is folded into it.
  int64_t branch = mainWork.branch() >= 1 ? mainWork.branch() : 0;
  if (r.brandBranchId > 0) branch = r.brandBranchId;

  std::string enriched;
  try {
    enriched = EnrichConfig(r.config, who, locale, branch, mainWork.db(), filesWork.db());
  } catch (const std::exception& e) {
    c.json(400, core::apierr::ErrorJSON(&e));
    return;
  }
  timing.mark("enrich config");
  std::string pdf;
  try {
    const core::Context limit = core::Context::with_timeout(c.context(), kReportLimit);
    pdf = reportengine::GeneratePDF(limit, json::parse(enriched));
  } catch (const std::exception& e) {
    // Marked on failure too, so that the time of a failed render is logged.
    timing.mark("generate pdf");
    // A failure that has a client code answers 503 with it; others are rethrown unchanged.
    if (std::string code = reportengine::ClientCode(&e); !code.empty()) throw core::Error::refusal(503, code);
    throw;
  }
  timing.mark("generate pdf");
  c.res().set_header("Content-Disposition", "attachment; filename=\"" + sanitizeReportPdfFileName(r.fileName) + "\"");
  // The size has to be read before pdf is moved into the reply.
  c.res().set_header("Content-Length", std::to_string(pdf.size()));
  c.send(200, std::move(pdf), "application/pdf");
}

// The report screens of every area (the ledger's reports among them,
// whose entries are not named as reports): they print through these rows.
std::vector<std::string> reportScreens() {
  std::vector<std::string> out;
  for (const auto& id : auth::allMenuIDs()) {
    std::string_view v = id;
    // The hyphens keep "report" a word of its own: "stock-report-daily" matches, "reporting" does
    // not.
    if (v.starts_with("report-") || v.find("-report-") != std::string_view::npos || v.ends_with("-report") ||
        v == "trial-balance" || v == "account-statement" || v == "foreign-currency-balances" ||
        v == "stock-movement-list") {
      out.push_back(id);
    }
  }
  return out;
}

void addReportEngineRoutes(handler::Module& m) {
  using handler::Layer;
  // Worked out once at registration. A new report screen whose id fits neither the patterns nor
  // the listed names gets no right to these routes.
  const handler::Rights screens = handler::Menus(reportScreens());
  m.routes.push_back(
      {Layer::Protected, "GET", "/reports/engine/status", GetReportEngineStatus, {}, 0, false, {}, screens});
  m.routes.push_back(
      {Layer::Protected, "POST", "/reports/engine/validate", PostReportEngineValidate, {}, 0, false, {}, screens});
  m.routes.push_back({Layer::Protected,
                      "POST",
                      "/reports/engine/pdf",
                      PostReportEnginePdf,
                      {handler::RateLimit(20)},
                      0,
                      false,
                      {},
                      screens});
}

}  // namespace qorvan::printing
