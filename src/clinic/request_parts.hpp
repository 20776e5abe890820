#pragma once
// The request pieces the clinic's handlers share: the path id, the JSON
// object body and its typed keys, answered with the clinic's codes.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "http/request.hpp"

namespace qorvan::clinic {

[[noreturn]] void badBody();
// ":id" as an integer of at least 1, else 400 "invalidId".
int64_t pathIDOf(const http::Ctx& c);
// A JSON object, else 400 "invalidBody".
nlohmann::json objectBody(const http::Ctx& c);
// One key read as the type it must have (absent or null gives the zero
// value); another JSON type answers 400 "invalidBody".
int64_t intKey(const nlohmann::json& b, const char* key);
double numberKey(const nlohmann::json& b, const char* key);
bool boolKey(const nlohmann::json& b, const char* key);
std::string textKey(const nlohmann::json& b, const char* key);

}  // namespace qorvan::clinic
