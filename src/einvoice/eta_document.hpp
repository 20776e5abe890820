#pragma once
// The ETA document of one sales document, held as an ordered tree, and its
// canonical serialisation: the text the authority hashes and checks the
// signature against. Pure values: no I/O, no state.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/dbtime.hpp"

namespace qorvan::einvoice {

struct OrderedField;

// One value of the tree. Objects keep their members in the order added
// (names may repeat); that order is the canonical order.
struct OrderedValue {
  enum class Kind { None, Text, Number, Integer, Bool, Object, List };
  Kind kind = Kind::None;
  std::string text;
  double number = 0;
  int64_t integer = 0;
  bool boolean = false;
  std::vector<OrderedField> object;  // Kind::Object
  std::vector<OrderedValue> list;    // Kind::List

  OrderedValue() = default;
  OrderedValue(std::string s) : kind(Kind::Text), text(std::move(s)) {}
  OrderedValue(const char* s) : kind(Kind::Text), text(s) {}
  OrderedValue(double d) : kind(Kind::Number), number(d) {}
  OrderedValue(int v) : kind(Kind::Number), number(v) {}
  static OrderedValue ofInteger(int64_t v);
  static OrderedValue ofBool(bool v);
  static OrderedValue ofObject(std::vector<OrderedField> fields);
  static OrderedValue ofList(std::vector<OrderedValue> items);
};

struct OrderedField {
  std::string Name;
  OrderedValue Value;
};

using OrderedObject = std::vector<OrderedField>;

struct ETALineInput {
  std::string Description;
  double Qty = 0;
  double UnitPrice = 0;
  double Net = 0;
  double Tax = 0;
  double Total = 0;
  double TaxPercent = 0;  // 0 or less: no rate given
  std::string ItemCode;
};

struct ETADocumentInput {
  std::string UUID;  // not written; the fallback submission id
  std::string InternalID;
  core::Time IssuedAt;
  std::string IssuerName;
  std::string IssuerID;
  std::string ActivityCode;
  std::string ReceiverName;
  std::string ReceiverID;  // empty for a private person
  double NetTotal = 0;
  double TaxTotal = 0;
  std::vector<ETALineInput> Lines;
  std::string DocumentType;  // "I", "C" or "D"
  std::string ReferenceInternalID;
};

struct ETACredentials {
  std::string Environment;
  std::string ClientID;
  std::string ClientSecret;
  std::string DeviceID;  // second choice of the activity code
  std::string CertPath;
  std::string CertPassword;
};

OrderedObject BuildETADocumentOrdered(const ETADocumentInput& doc, const ETACredentials& creds);

// A code already in the "EG-" form as it is; else "EG-00000000-" and the
// number (a positive one given, else the code's ASCII digits) in 19 digits.
std::string FormatETAItemCode(std::string_view code, int64_t number);

std::string SerializeETA(const OrderedValue& v);
std::string SerializeETA(const OrderedObject& obj);
// 64 lower-case hex digits of the SHA-256 of the canonical text.
std::string HashETADocument(const OrderedObject& doc);
// The same hash of a canonical text already written.
std::string hashETAText(std::string_view canonical);
std::string formatETANumber(double x);

// Two places, halves away from zero.
double etaRound2(double v);

}  // namespace qorvan::einvoice
