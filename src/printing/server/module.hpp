#pragma once
// The printing module: print types, printers and the print agents' side of
// the queue and the report engine's rows, above the printing library, sales,
// the till and the kitchen.
#include "handler/module.hpp"
#include "http/request.hpp"

namespace qorvan::printing {

handler::Module module();

// Each area adds its rows, rights and ensures, in this order.
void addPrintTypeRoutes(handler::Module& m);  // print types
void addPrinterRoutes(handler::Module& m);    // printers and the print types they serve
void addReprintRoute(handler::Module& m);     // a kitchen ticket printed again
void addAgentRoutes(handler::Module& m);      // the queue's counts and the agents' claim
void addJobRoutes(handler::Module& m);        // receipts and documents
void addCompletionRoute(handler::Module& m);  // an agent's report of one job

void ListPrintTypes(http::Ctx& c);
void CreatePrintType(http::Ctx& c);
void UpdatePrintType(http::Ctx& c);
void DeletePrintType(http::Ctx& c);
void ListPrinters(http::Ctx& c);
void CreatePrinter(http::Ctx& c);
void UpdatePrinter(http::Ctx& c);
void DeletePrinter(http::Ctx& c);
void ListPrinterPrintTypes(http::Ctx& c);
void CreatePrinterPrintType(http::Ctx& c);
void UpdatePrinterPrintType(http::Ctx& c);
void DeletePrinterPrintType(http::Ctx& c);
void GetPrintQueueSummary(http::Ctx& c);
void ClaimPrintQueueJobs(http::Ctx& c);
void CompletePrintQueueJob(http::Ctx& c);
void ReprintProductionTicket(http::Ctx& c);
void EnqueueReceiptPrint(http::Ctx& c);
void EnqueueDocumentPrint(http::Ctx& c);

}  // namespace qorvan::printing
