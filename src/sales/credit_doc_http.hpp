/*
 * Declares the handlers a router calls for two document kinds with matching sets of operations:
 * list, number suggestion, read, create, update, delete, post and cancel.
 */
#pragma once
// The routes of sales returns and sales debit notes.
#include "http/request.hpp"

namespace qorvan::sales {

void ListSalesReturns(http::Ctx& c);
void SuggestSalesReturnDocumentNo(http::Ctx& c);
// Returns alone have a preview built from an invoice; its path parameter is invoiceId.
void PreviewSalesReturnFromInvoice(http::Ctx& c);
void GetSalesReturn(http::Ctx& c);
void CreateSalesReturn(http::Ctx& c);
void UpdateSalesReturn(http::Ctx& c);
void DeleteSalesReturn(http::Ctx& c);
void PostSalesReturn(http::Ctx& c);
void CancelSalesReturn(http::Ctx& c);

void ListSalesDebitNotes(http::Ctx& c);
void SuggestSalesDebitNoteDocumentNo(http::Ctx& c);
void GetSalesDebitNote(http::Ctx& c);
void CreateSalesDebitNote(http::Ctx& c);
void UpdateSalesDebitNote(http::Ctx& c);
void DeleteSalesDebitNote(http::Ctx& c);
void PostSalesDebitNote(http::Ctx& c);
void CancelSalesDebitNote(http::Ctx& c);

}  // namespace qorvan::sales
