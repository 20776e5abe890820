#pragma once
// The report engine's routes: its status, a dry validation of a report
// configuration, and the configuration rendered to a PDF download.
#include <chrono>
#include <string>
#include <string_view>

#include "handler/module.hpp"
#include "http/request.hpp"

namespace qorvan::printing {

void addReportEngineRoutes(handler::Module& m);

void GetReportEngineStatus(http::Ctx& c);
void PostReportEngineValidate(http::Ctx& c);
void PostReportEnginePdf(http::Ctx& c);

// The download's file name: trimmed, no slashes or quotes, ".pdf" at the
// end, at most 120 bytes.
std::string sanitizeReportPdfFileName(std::string_view name);
// "250ms", "1.5s": the short form of a duration.
std::string shortDuration(std::chrono::nanoseconds d);

}  // namespace qorvan::printing
