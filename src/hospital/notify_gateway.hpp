#pragma once
// The messaging gateway's stored setting (address, sealed token, default
// channel) and the outbox columns its sender needs.
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/database.hpp"
#include "http/request.hpp"

namespace qorvan::hospital {

struct NotifyGatewayConfig {
  std::string URL;
  std::string Token;  // opened
  std::string ChannelDefault;
};

// The setting table, the outbox (wave H) and the outbox's late columns:
// error text, sent time, and the claim, attempt count, delivery key and next
// attempt of the sender; its selection index once per database.
void ensureNotifyGatewaySchema(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// The newest live setting; empty texts (the channel too) when none. A token
// that cannot be opened is given as stored.
NotifyGatewayConfig loadNotifyGatewayConfig(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

// "" for none, "****" for up to four bytes, else "****" and the last four.
std::string maskToken(std::string_view token);

// GET /notify-gateway-setting
void GetNotifyGatewaySetting(http::Ctx& c);
// PUT /notify-gateway-setting
void PutNotifyGatewaySetting(http::Ctx& c);

}  // namespace qorvan::hospital
