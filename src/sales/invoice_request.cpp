/*
 * Turns the JSON body of an invoice write into the typed request, or into nothing when any part
 * has the wrong shape. One reader object walks the header keys and carries a single failure flag;
 * lines, tenders and the delivery each get a reader of their own, whose failure is passed up to
 * the body's. Only shapes are checked here: whether ids exist or amounts agree is left to the code
 * that takes the request. Keys it does not name are ignored.
 */
#include "sales/invoice_request.hpp"

#include <nlohmann/json.hpp>

#include "handler/request_input.hpp"

namespace qorvan::sales {
namespace {

using nlohmann::json;

// The readers of one object; ok turns false at the first key of a wrong
// type, and every later read is skipped.
struct Fields {
  // Held by reference, so the parsed JSON must outlive the reader.
  const json& obj;
  bool ok = true;

  // Testing `ok` first makes a failure stick: the reader is not called again, and `out` keeps its
  // default.
  void text(std::string_view key, std::string& out) { ok = ok && handler::readText(obj, key, out); }
  void id(std::string_view key, OptID& out) { ok = ok && handler::readInt(obj, key, out); }
  // For counts and ids that have no "absent" state: an omitted or null key gives 0, so the caller
  // cannot tell it from a sent 0.
  void whole(std::string_view key, int64_t& out) {
    OptID v;
    id(key, v);
    out = v.value_or(0);
  }
  void flag(std::string_view key, std::optional<bool>& out) { ok = ok && handler::readBool(obj, key, out); }
  // Leaves `out` unset when the key is omitted, which keeps "not sent" apart from 0. A value the
  // decimal type refuses by throwing counts as a wrong type, so no exception leaves the parse.
  void number(std::string_view key, std::optional<core::Decimal>& out) {
    try {
      ok = ok && handler::readDecimal(obj, key, out);  // rounded to 6 places on entry
    } catch (const std::exception&) {
      ok = false;
    }
  }
  void amount(std::string_view key, core::Decimal& out) {
    std::optional<core::Decimal> v;
    number(key, v);
    out = v.value_or(core::Decimal());
  }
  // To the 12 places of a value as typed.
  void typed(std::string_view key, core::WideDecimal& out) {
    // A price of 0.1234567 keeps all seven places here, while a quantity read through amount()
    // becomes 0.123457.
    std::optional<core::WideDecimal> v;
    try {
      ok = ok && handler::readWideDecimal(obj, key, v);
    } catch (const std::exception&) {
      ok = false;
    }
    out = v.value_or(core::WideDecimal());
  }
  // A list of objects, each read by fn.
  template <typename T, typename Fn>
  void list(std::string_view key, std::vector<T>& out, Fn fn) {
    if (!ok) return;
    auto it = obj.find(key);
    // An omitted or null list is no error and leaves `out` empty, the same as a sent [].
    if (it == obj.end() || it->is_null()) return;
    if (!it->is_array()) {
      ok = false;
      return;
    }
    for (const auto& e : *it) {
      // One element that is not an object, or that fn refuses, fails the whole body; nothing is
      // skipped. Elements already added do not matter, as the request is then dropped.
      std::optional<T> v = e.is_object() ? fn(e) : std::nullopt;
      if (!v) {
        ok = false;
        return;
      }
      out.push_back(std::move(*v));
    }
  }
};

std::optional<SalesInvoiceLineWrite> lineOf(const json& o) {
  SalesInvoiceLineWrite l;
  Fields f{o};
  f.id("id", l.id);
  f.text("lineKind", l.lineKind);
  f.id("sourceId", l.sourceId);
  f.text("code", l.code);
  f.text("txt", l.txt);
  f.text("unitTxt", l.unitTxt);
  // Read as optional, unlike the amounts below it, so a line sent without a rate differs from one
  // sent with 0.
  f.number("conversionRate", l.conversionRate);
  f.amount("qty", l.qty);
  f.typed("unitPrice", l.unitPrice);
  f.amount("discountPercent", l.discountPercent);
  f.amount("discountAmount", l.discountAmount);
  f.id("taxId", l.taxId);
  f.amount("taxPercent", l.taxPercent);
  f.amount("cost", l.cost);
  f.id("warehouseId", l.warehouseId);
  f.text("notes", l.notes);
  f.text("posMeta", l.posMeta);
  f.id("sortOrder", l.sortOrder);
  return f.ok ? std::optional(l) : std::nullopt;
}

std::optional<SalesInvoicePayLineWrite> payLineOf(const json& o) {
  SalesInvoicePayLineWrite p;
  Fields f{o};
  f.id("id", p.id);
  f.whole("paymentMethodId", p.paymentMethodId);
  f.amount("amount", p.amount);
  f.id("bankAccountId", p.bankAccountId);
  f.id("cardTypeId", p.cardTypeId);
  f.text("instrumentRef", p.instrumentRef);
  f.text("notes", p.notes);
  f.id("sortOrder", p.sortOrder);
  return f.ok ? std::optional(p) : std::nullopt;
}

std::optional<SalesInvoiceDeliveryWrite> deliveryOf(const json& o) {
  SalesInvoiceDeliveryWrite d;
  Fields f{o};
  f.id("deliveryZoneId", d.deliveryZoneId);
  f.text("deliveryZoneTxt", d.deliveryZoneTxt);
  f.id("driverId", d.driverId);
  f.text("driverTxt", d.driverTxt);
  f.text("recipientName", d.recipientName);
  f.text("phone1", d.phone1);
  f.text("phone2", d.phone2);
  f.text("address", d.address);
  f.text("addressDetail", d.addressDetail);
  f.text("requestedAt", d.requestedAt);
  f.text("expectedAt", d.expectedAt);
  f.amount("codAmount", d.codAmount);
  f.text("instructions", d.instructions);
  f.text("notes", d.notes);
  // Stays unset when omitted, whereas codAmount falls to 0.
  f.number("fee", d.fee);
  return f.ok ? std::optional(d) : std::nullopt;
}

}  // namespace

std::optional<SalesInvoiceWriteRequest> SalesInvoiceWriteRequest::fromJSON(const json& body) {
  // The readers look keys up by name, so an array or a bare value is refused before any of them
  // runs.
  if (!body.is_object()) return std::nullopt;
  SalesInvoiceWriteRequest r;
  Fields f{body};
  f.text("documentNo", r.documentNo);
  f.text("externalRef", r.externalRef);
  f.text("docDate", r.docDate);
  f.text("dueDate", r.dueDate);
  f.text("profileCode", r.profileCode);
  f.text("salesChannel", r.salesChannel);
  f.text("fulfillmentMode", r.fulfillmentMode);
  f.text("invoiceClassification", r.invoiceClassification);
  f.id("customerId", r.customerId);
  f.text("customerTxt", r.customerTxt);
  f.text("customerPhone1", r.customerPhone1);
  f.text("customerPhone2", r.customerPhone2);
  f.text("customerAddress", r.customerAddress);
  f.id("branchId", r.branchId);
  f.id("warehouseId", r.warehouseId);
  f.id("currencyId", r.currencyId);
  f.number("exchangeRate", r.exchangeRate);
  f.flag("taxInclusive", r.taxInclusive);
  f.id("costCenterId", r.costCenterId);
  f.id("buildingId", r.buildingId);
  f.id("departmentId", r.departmentId);
  f.id("diningTableId", r.diningTableId);
  f.id("guests", r.guests);
  f.id("workShiftId", r.workShiftId);
  f.text("notes", r.notes);
  f.text("posMeta", r.posMeta);
  f.number("invoiceDiscountAmount", r.invoiceDiscountAmount);
  f.number("paidTotal", r.paidTotal);
  f.number("creditTotal", r.creditTotal);
  f.number("changeTotal", r.changeTotal);
  f.text("status", r.status);
  f.text("deviceKey", r.deviceKey);
  f.id("posCashSessionId", r.posCashSessionId);
  f.text("clientCommandKey", r.clientCommandKey);
  f.text("revision", r.revision);
  f.id("salesOrderId", r.salesOrderId);
  f.list("lines", r.lines, lineOf);
  f.list("payLines", r.payLines, payLineOf);
  // Delivery is a single object, so list() does not fit. Omitted or null means no delivery; any
  // other non-object, or a bad field inside it, leaves r.delivery empty and turns the flag false,
  // which tells the two cases apart.
  if (f.ok) {
    auto it = body.find("delivery");
    if (it != body.end() && !it->is_null()) {
      r.delivery = it->is_object() ? deliveryOf(*it) : std::nullopt;
      f.ok = r.delivery.has_value();
    }
  }
  f.text("installmentFirstDue", r.installmentFirstDue);
  f.whole("installmentCount", r.installmentCount);
  f.whole("installmentPeriodDays", r.installmentPeriodDays);
  // Read through an optional because flag() reports absence; only an explicit true asks for the
  // installments to be cleared.
  std::optional<bool> clear;
  f.flag("clearInstallments", clear);
  r.clearInstallments = clear.value_or(false);
  // The one place the flag is answered: a wrong type anywhere above discards everything read.
  return f.ok ? std::optional(std::move(r)) : std::nullopt;
}

}  // namespace qorvan::sales
