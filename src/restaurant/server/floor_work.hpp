#pragma once
// What the floor staff's routes (visits, reservations, the board) share:
// the schema they read, run before any transaction, and their replies.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

#include "handler/work.hpp"
#include "http/request.hpp"

namespace qorvan::restaurant {

// The restaurant tables with the parties, invoices, branch settings and
// notifications the floor reads; each once per database.
void ensureFloorSchema(const handler::Work& w);

// The path id above 0, else 400 "invalidId".
int64_t floorPathID(const http::Ctx& c);
// The body as a JSON object, else 400 "invalidBody".
nlohmann::json floorBody(const http::Ctx& c);
// A positive whole query parameter, else nothing.
std::optional<int64_t> positiveQueryID(const http::Ctx& c, const char* key);

void replyJSON(http::Ctx& c, int status, const nlohmann::ordered_json& body);

}  // namespace qorvan::restaurant
