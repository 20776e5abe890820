/*
 * Decides whether a user may perform an operation, from resolved tokens, the stored permission
 * text or the role name. A check normalises and splits the text into tokens, tries the operation
 * and then its registered aliases, and judges each by a strict and a legacy rule; an environment
 * switch picks which answer counts. Full-access labels are tested before the split. Two
 * process-wide counters record role-name grants and the cases where the legacy rule grants more
 * than the strict one. The alias table is the other shared state and is guarded by a reader-writer
 * lock.
 */
#include "auth/permission_tokens.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "auth/token_lists.hpp"
#include "core/env.hpp"
#include "core/text.hpp"

namespace qorvan::auth {

namespace {

// Relaxed order is enough for both counters, because no other data is published through them.
std::atomic<uint64_t> g_name_bypass_used{0};
std::atomic<uint64_t> g_wildcard_overreach{0};

// Splits at Unicode white space and at the given separator bytes, dropping
// empty pieces. Pieces need no trimming: every white space cuts.
std::vector<std::string> splitAt(std::string_view text, std::string_view seps) {
  std::vector<std::string> out;
  bool cuts[128] = {};
  // The mask keeps the index inside the table but would fold a non-ASCII separator onto another
  // character, so separators must be ASCII.
  for (char c : seps) cuts[static_cast<unsigned char>(c) & 0x7F] = true;
  for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) cuts[static_cast<unsigned char>(c)] = true;
  size_t start = 0, i = 0;
  auto flush = [&](size_t end) {
    if (end > start) out.emplace_back(text.substr(start, end - start));
  };
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool cut;
    size_t len = 1;
    if (c < 0x80) {
      cut = cuts[c];
    } else {
      core::text::Rune r = core::text::decode_utf8(text, i);
      // Unicode spaces cut as well, while an invalid sequence stays part of its piece.
      cut = r.valid && core::text::is_space(r.cp);
      len = r.len;
    }
    // The piece ends before the separator and the next one starts after it. For "a, b" the comma
    // flushes "a" and moves start to 2, the space at 2 flushes nothing, and the end flushes "b".
    if (cut) flush(i);
    i += len;
    if (cut) start = i;
  }
  flush(text.size());
  return out;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

const std::vector<std::string>& adminWords() {
  // Entries must already be in normalised form, since only the role text is lower-cased before the
  // comparison.
  static const std::vector<std::string> words = {"admin", "administrator", "manager", "supervisor", "مدير",
                                                 "مشرف",  "ادمن",          "مسؤول",   "مسئول"};
  return words;
}

struct AliasStore {
  std::shared_mutex mu;
  OperationAliasMap map = OperationalAliasTable();
};

AliasStore& aliasStore() {
  static AliasStore s;
  return s;
}

using TokenList = std::vector<std::string>;

// tokens come from splitPermissionTokens: lower-cased, non-empty.
bool strictOnTokens(const TokenList& tokens, std::string_view operation) {
  std::string o = NormalizeAccessText(operation);
  if (o.empty() || tokens.empty()) return false;
  // These operations need their own token. The test must come before the loop, or "*" and
  // "pharmacy.*" would grant pharmacy.dispense here.
  if (isExplicitOnlyOperation(o)) return std::find(tokens.begin(), tokens.end(), o) != tokens.end();
  for (const auto& t : tokens) {
    if (t == o || t == "*") return true;
    // Drops only the star and keeps the dot: "clinic.*" leaves the prefix "clinic.", which matches
    // "clinic.view" but not "clinical.view". The size test keeps the subtraction from wrapping on
    // a one-character token.
    if (t.size() >= 2 && t.compare(t.size() - 2, 2, ".*") == 0 &&
        startsWith(o, std::string_view(t).substr(0, t.size() - 1))) {
      return true;
    }
    if (t == "maintenance.all" && startsWith(o, "maintenance.")) return true;
  }
  return false;
}

bool legacyOnTokens(const TokenList& tokens, std::string_view operation) {
  if (operation.empty() || tokens.empty()) return false;
  std::string o = core::text::to_lower(operation);
  for (const auto& t : tokens) {
    if (t == o) return true;
    // Each of these three tokens grants whatever operation is asked, also outside its own prefix:
    // "ops.*" allows "clinic.view" under this rule.
    if (t == "restaurant.*" || t == "ops.*" || t == "delivery.*") return true;
    if (startsWith(o, "reception.") && t == "reception.*") return true;
    // Here pharmacy.dispense stands for the whole pharmacy prefix, whereas the strict rule matches
    // it only against itself.
    if (startsWith(o, "pharmacy.") && (t == "pharmacy.*" || t == "pharmacy.dispense")) return true;
    if (startsWith(o, "hospital.") && t == "hospital.*") return true;
    if (startsWith(o, "clinic.") && t == "clinic.*") return true;
    if (startsWith(o, "database.") && t == "database.*") return true;
    if (startsWith(o, "maintenance.") && (t == "maintenance.*" || t == "maintenance.all")) return true;
  }
  return false;
}

bool effectiveOnTokens(const TokenList& tokens, std::string_view operation, bool strictSwitch) {
  // Both rules run whatever the switch says, so the counter also shows the difference while strict
  // matching is on. With "ops.*" and "clinic.view" legacy says yes and strict says no: the counter
  // rises, and the answer is no under strict matching and yes otherwise.
  bool legacy = legacyOnTokens(tokens, operation);
  bool strict = strictOnTokens(tokens, operation);
  if (legacy && !strict) RecordWildcardOverreach();
  return strictSwitch ? strict : legacy;
}

// The text is split once for the operation and all its aliases.
bool matchWithAliases(std::string_view text, std::string_view operation) {
  TokenList tokens = splitPermissionTokens(text);
  // Read once, so that the operation and its aliases are judged by the same rule.
  bool strictSwitch = StrictTokenMatch();
  if (effectiveOnTokens(tokens, operation, strictSwitch)) return true;
  // Aliases are followed one level only; an alias of an alias is not looked up. Each refused alias
  // can raise the overreach counter again, so one check may count several times.
  for (const auto& alias : operationAliasesFor(operation)) {
    if (effectiveOnTokens(tokens, alias, strictSwitch)) return true;
  }
  return false;
}

// A full-access label without building a lower-cased copy, for the ASCII
// texts that tokens nearly always are.
bool isFullAccessLabelFast(std::string_view text) {
  std::string_view t = core::text::trim_ascii(text);
  bool ascii = std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Some labels are Arabic and need the full normalisation, which the size and case comparison
  // below does not do.
  if (!ascii) return IsFullAccessPermissionLabel(text);
  for (const auto& l : LegacyFullAccessPermissionLabels()) {
    if (l.size() == t.size() && core::text::equal_fold(l, t)) return true;
  }
  return false;
}

}  // namespace

std::string NormalizeAccessText(std::string_view text) {
  // Tokens are nearly always ASCII; skip the code-point walk for them.
  bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return core::text::ascii_lower(core::text::trim_ascii(text));
  return core::text::to_lower(core::text::trim_space(text));
}

bool parseEnvBool(std::string_view key, bool def) {
  auto v = core::env::lookup(key);
  if (!v) return def;
  std::string s = NormalizeAccessText(*v);
  if (s == "1" || s == "true" || s == "yes" || s == "on") return true;
  if (s == "0" || s == "false" || s == "no" || s == "off") return false;
  // An unrecognised value counts as unset and keeps the default, so a misspelt "flase" leaves
  // strict matching on.
  return def;
}

bool AllowRoleNameBypass() { return parseEnvBool("QORVAN_ALLOW_ROLE_NAME_BYPASS", false); }
bool StrictTokenMatch() { return parseEnvBool("QORVAN_STRICT_TOKEN_MATCH", true); }
bool PermissionM8Structural() { return parseEnvBool("QORVAN_PERMISSION_M8_STRUCTURAL", false); }
bool PermissionTxtDualRead() {
  // The structural switch overrides the dual-read setting, so stored text is not read even when
  // dual read is set to true.
  if (PermissionM8Structural()) return false;
  return parseEnvBool("QORVAN_PERMISSION_TXT_DUAL_READ", true);
}
bool PermissionTxtLegacyBridgeEnabled() { return PermissionTxtDualRead() && !PermissionM8Structural(); }

uint64_t NameBypassUsed() { return g_name_bypass_used.load(std::memory_order_relaxed); }
uint64_t WildcardOverreach() { return g_wildcard_overreach.load(std::memory_order_relaxed); }
void RecordNameBypassUsed() { g_name_bypass_used.fetch_add(1, std::memory_order_relaxed); }
void RecordWildcardOverreach() { g_wildcard_overreach.fetch_add(1, std::memory_order_relaxed); }

// The values are read one after another, not under a lock, so counters may move while the snapshot
// is taken.
EnforcementSnapshot EnforcementSnapshotNow() {
  EnforcementSnapshot s;
  s.allowRoleNameBypass = AllowRoleNameBypass();
  s.strictTokenMatch = StrictTokenMatch();
  s.permissionTxtDualRead = PermissionTxtDualRead();
  s.permissionM8Structural = PermissionM8Structural();
  s.nameBypassUsed = NameBypassUsed();
  s.wildcardOverreach = WildcardOverreach();
  return s;
}

void to_json(nlohmann::json& j, const EnforcementSnapshot& s) {
  j = nlohmann::json::object();
  j["allowRoleNameBypass"] = s.allowRoleNameBypass;
  j["strictTokenMatch"] = s.strictTokenMatch;
  j["permissionTxtDualRead"] = s.permissionTxtDualRead;
  j["permissionM8Structural"] = s.permissionM8Structural;
  j["nameBypassUsed"] = s.nameBypassUsed;
  j["wildcardOverreach"] = s.wildcardOverreach;
}

bool OperationAllowed(const session::UserInfo& user, std::string_view token) {
  return FromSessionUser(user).Has(token);
}

AuthUser FromSessionUser(const session::UserInfo& user) {
  // The members are filled by position, so their order here must follow the declaration of
  // AuthUser.
  return AuthUser{user.Role, user.Permission, user.FullAccess, user.Tokens};
}

bool AuthUser::Has(std::string_view operation) const {
  if (FullAccess) return true;
  // A non-empty token set decides alone: neither the stored text nor the role name can add to it,
  // even with the role-name bypass switched on.
  if (!Tokens.empty()) return HasOperationInResolvedTokenSet(Tokens, operation);
  std::string role = NormalizeAccessText(Role);
  // With dual read off, a user without tokens can pass only through the role name.
  if (!PermissionTxtDualRead()) return roleNameBypassAllows(role);
  std::string text = NormalizeAccessText(Permission);
  // Tested before the bypass, so a user whose text already gives full access does not raise the
  // bypass counter.
  if (IsFullAccessPermissionLabel(text)) return true;
  if (roleNameBypassAllows(role)) return true;
  return matchWithAliases(text, operation);
}

bool HasOperationInResolvedTokenSet(const std::vector<std::string>& tokens, std::string_view operation) {
  if (tokens.empty() || operation.empty()) return false;
  std::string joined;
  for (const auto& t : tokens) {
    std::string_view tt = core::text::trim_space(t);
    // A full-access entry ends the check before the matching rules, so it also grants the
    // operations that otherwise need their own token, such as database.restore.
    if (tt == "*" || tt == "legacy.star" || isFullAccessLabelFast(tt)) return true;
    if (!joined.empty()) joined.push_back(',');
    // Joining and splitting again means an entry that itself holds "a,b" counts as two tokens, and
    // blank entries disappear.
    joined.append(t);
  }
  return matchWithAliases(joined, operation);
}

bool EffectivePermissionMatch(std::string_view text, std::string_view operation) {
  // Judges the operation alone, without its aliases, and can still raise the overreach counter.
  return effectiveOnTokens(splitPermissionTokens(text), operation, StrictTokenMatch());
}

bool StrictPermissionMatch(std::string_view text, std::string_view operation) {
  // Ignores the environment switch and counts nothing, as does its legacy counterpart.
  return strictOnTokens(splitPermissionTokens(text), operation);
}

bool LegacyPermissionMatch(std::string_view text, std::string_view operation) {
  return legacyOnTokens(splitPermissionTokens(text), operation);
}

const std::vector<std::string>& LegacyFullAccessPermissionLabels() {
  static const std::vector<std::string> labels = {"*",
                                                  "all",
                                                  "full access",
                                                  "full-access",
                                                  "admin.full",
                                                  "restaurant.all",
                                                  "ops.all",
                                                  "delivery.all",
                                                  "مدير",
                                                  "كامل",
                                                  "كامل الصلاحيات",
                                                  "كافة",
                                                  "كافة الصلاحيات",
                                                  "جميع",
                                                  "جميع الصلاحيات"};
  return labels;
}

bool IsFullAccessPermissionLabel(std::string_view text) {
  std::string n = NormalizeAccessText(text);
  if (n.empty()) return false;
  const auto& labels = LegacyFullAccessPermissionLabels();
  // The whole text must be the label: "All" passes, "all,clinic.view" does not.
  return std::find(labels.begin(), labels.end(), n) != labels.end();
}

bool roleNameBypassAllows(std::string_view role) {
  // The switch is tested first and the count comes last, so the counter rises only when a role
  // name really grants access.
  if (!AllowRoleNameBypass()) return false;
  if (!HasAnyAccessWord(role, adminWords())) return false;
  RecordNameBypassUsed();
  return true;
}

bool HasAnyAccessWord(std::string_view text, const std::vector<std::string>& words) {
  // Unlike tokens, names are also cut at slash, underscore and hyphen: "Shift_Manager" gives
  // "shift" and "manager" and matches, while "management" stays whole and does not.
  for (const auto& w : splitAt(NormalizeAccessText(text), ",;/|_-")) {
    if (std::find(words.begin(), words.end(), w) != words.end()) return true;
  }
  return false;
}

bool GrantsExplicitToken(std::string_view text, std::string_view token) {
  std::string want = NormalizeAccessText(token);
  if (want.empty() || NormalizeAccessText(text).empty()) return false;
  auto tokens = splitPermissionTokens(text);
  // Exact tokens only: "*" or "users.*" in the text does not count as users.manage, whereas the
  // resolved-set form below accepts a star or a full-access label.
  return std::find(tokens.begin(), tokens.end(), want) != tokens.end();
}

bool GrantsExplicitTokenInResolvedSet(const std::vector<std::string>& tokens, std::string_view token) {
  std::string want = NormalizeAccessText(token);
  if (tokens.empty() || want.empty()) return false;
  for (const auto& t : tokens) {
    std::string n = NormalizeAccessText(t);
    if (n == "*" || n == "legacy.star" || n == want || IsFullAccessPermissionLabel(n)) return true;
  }
  return false;
}

std::vector<std::string> splitPermissionTokens(std::string_view text) {
  // Spaces cut too, so the label "full access" would become two tokens; callers must test for
  // labels before splitting. Dots, hyphens and underscores stay inside a token.
  return splitAt(NormalizeAccessText(text), ",;|");
}

// Compares exactly, so the operation must already be normalised; "Users.Manage" would not be
// recognised.
bool isExplicitOnlyOperation(std::string_view operation) {
  return operation == "pharmacy.dispense" || operation == "database.restore" || operation == "database.backup" ||
         operation == "users.manage";
}

void RegisterOperationAliases(OperationAliasMap aliases) {
  auto& s = aliasStore();
  std::unique_lock lk(s.mu);
  // Replaces the whole table, so aliases missing from the new map are gone, the initial ones
  // included.
  s.map = std::move(aliases);
}

std::vector<std::string> operationAliasesFor(std::string_view operation) {
  auto& s = aliasStore();
  std::shared_lock lk(s.mu);
  auto it = s.map.find(operation);
  if (it == s.map.end()) return {};
  // Returns a copy, because a reference into the map could dangle once the lock is released and
  // the table is replaced.
  return it->second;
}

}  // namespace qorvan::auth
