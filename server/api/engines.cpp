// Engines: the engine status, the engines linked to this computer, the relay that lets clients
// talk UCI to engines run by this server or by a provider computer, and the provider link (the link
// code on the account server, the outward connection on the local one).
#include <boost/json.hpp>

#include <atomic>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "api/context.h"
#include "api/endpoint.h"
#include "api/engine_shares.h"
#include "cloud/client.h"
#include "db/sql_text.h"
#include "engines/catalog.h"
#include "engines/pool.h"
#include "engines/process.h"
#include "engines/provider_hub.h"
#include "engines/provider_link.h"
#include "engines/relay.h"
#include "security/crypto.h"

namespace vesklar::api {

namespace json = boost::json;
using engines::RelaySession;

namespace {

// A cloud account may run this many relayed engines at once (three analysis slots).
constexpr int kCloudSessionsPerUser = 3;
constexpr int kDescribeTimeoutMs = 10000;

struct EngineService {
  engines::EnginePool pool;
  std::mutex mutex;
  std::map<std::string, int> sessionsPerUser;

  explicit EngineService(std::size_t maxProcesses) : pool(maxProcesses, 2) {}

  bool claimSession(const std::string& userId, bool limited) {
    std::lock_guard lock(mutex);
    int& count = sessionsPerUser[userId];
    if (limited && count >= kCloudSessionsPerUser) return false;
    ++count;
    return true;
  }
  void endSession(const std::string& userId) {
    std::lock_guard lock(mutex);
    if (--sessionsPerUser[userId] <= 0) sessionsPerUser.erase(userId);
  }
};

EngineService& service() {
  // Each account runs up to three at once; beyond twice the cores every search only slows down.
  static EngineService instance(std::max(8u, 2 * std::thread::hardware_concurrency()));
  return instance;
}

bool isCloud(const Context& ctx) { return ctx.options.mode == server::Mode::Cloud; }

bool hasPermission(db::Connection& conn, const std::string& userId, const char* permission) {
  auto rows = conn.query("SELECT $2 = ANY(permissions) FROM users WHERE id = $1::bigint", {userId, permission});
  return !rows.empty() && rows.boolean(0, 0);
}

// The server engines this user may use: ids with the program that runs them.
std::vector<std::pair<std::string, std::string>> serverEngines(Context& ctx, db::Connection& conn,
                                                                const std::string& userId) {
  std::vector<std::pair<std::string, std::string>> out;
  const bool cloud = isCloud(ctx);
  if (auto sf = engines::findStockfish(); sf && (!cloud || hasPermission(conn, userId, "engineSf")))
    out.emplace_back("sf", *sf);
  if (auto lc0 = engines::findLc0(); lc0 && (!cloud || hasPermission(conn, userId, "engineLc0")))
    out.emplace_back("lc0", *lc0);
  return out;
}

// SQL text with the linked-engine columns in place of "{columns}".
std::string withLinkedColumns(std::string_view sql) {
  constexpr std::string_view columns =
      "id::text, name, path, args, options::text, option_values::text, search_limit::text, shared";
  std::string out;
  out.reserve(sql.size() + columns.size());
  const auto at = sql.find("{columns}");
  out.append(sql.substr(0, at));
  out.append(columns);
  out.append(sql.substr(at + 9));
  return out;
}

json::object linkedJson(const db::Result& rows, int row, bool withPath) {
  json::object out{{"id", rows.text(row, 0)},
                   {"name", rows.text(row, 1)},
                   {"options", json::parse(rows.text(row, 4))},
                   {"values", json::parse(rows.text(row, 5))}};
  if (!rows.isNull(row, 6)) out["limit"] = json::parse(rows.text(row, 6));
  if (withPath) {
    out["path"] = rows.text(row, 2);
    out["shared"] = rows.boolean(row, 7);
  }
  return out;
}

void requireLocalMode(Context& ctx) {
  if (isCloud(ctx)) throw http::ApiError(403, "engines_local_only");
}

// {kind, value}: infinite, or depth / movetime / nodes with a positive whole number.
json::value checkedLimit(const json::value& limit) {
  const auto* obj = limit.if_object();
  const auto* kind = obj ? obj->if_contains("kind") : nullptr;
  if (!kind || !kind->is_string()) throw http::ApiError(400, "invalid_engine_limit");
  const std::string k(kind->as_string());
  if (k == "infinite") return json::object{{"kind", "infinite"}};
  if (k != "depth" && k != "movetime" && k != "nodes") throw http::ApiError(400, "invalid_engine_limit");
  const auto* value = obj->if_contains("value");
  if (!value || !value->is_number()) throw http::ApiError(400, "invalid_engine_limit");
  const double v = value->to_number<double>();
  if (!(v >= 1) || v > 1e12 || v != static_cast<double>(static_cast<long long>(v)))
    throw http::ApiError(400, "invalid_engine_limit");
  return json::object{{"kind", k}, {"value", static_cast<long long>(v)}};
}

json::array linkedEngines(db::Connection& conn, bool withPath) {
  auto rows = conn.query(withLinkedColumns("SELECT {columns} FROM linked_engines ORDER BY id"));
  return jsonRows(rows, [&](const db::Result& r, int i) { return linkedJson(r, i, withPath); });
}

// The local server as a provider computer: its shared linked engines, offered to the account server
// it was linked to. The offer is kept here, so the link's thread never needs the database.
class LocalProvider {
 public:
  bool linked() const {
    std::lock_guard lock(mutex_);
    return link_ != nullptr;
  }
  std::optional<engines::ProviderLink::State> state() const {
    std::lock_guard lock(mutex_);
    if (!link_) return std::nullopt;
    return link_->state();
  }
  void start(std::string url, std::string code) {
    service();  // the pool outlives the link that uses it
    auto fresh = std::make_unique<engines::ProviderLink>(
        std::move(url), std::move(code), [this] { return offer(); }, service().pool);
    std::unique_ptr<engines::ProviderLink> old;
    {
      std::lock_guard lock(mutex_);
      old = std::exchange(link_, std::move(fresh));
    }
    // Destroyed outside the lock: its thread may be asking for the offer meanwhile.
  }
  void stop() {
    std::unique_ptr<engines::ProviderLink> old;
    std::lock_guard lock(mutex_);
    old = std::move(link_);
  }
  void setOffer(std::vector<engines::ProvidedEngine> engines) {
    {
      std::lock_guard lock(offerMutex_);
      offer_ = std::move(engines);
    }
    std::lock_guard lock(mutex_);
    if (link_) link_->announce();
  }

 private:
  std::vector<engines::ProvidedEngine> offer() const {
    std::lock_guard lock(offerMutex_);
    return offer_;
  }
  mutable std::mutex mutex_, offerMutex_;
  std::unique_ptr<engines::ProviderLink> link_;
  std::vector<engines::ProvidedEngine> offer_;
};

LocalProvider& localProvider() {
  static LocalProvider instance;
  return instance;
}

// Reads the engines marked shared into the provider's offer.
void refreshOffer(db::Connection& conn) {
  auto rows = conn.query(withLinkedColumns("SELECT {columns} FROM linked_engines WHERE shared ORDER BY id"));
  std::vector<engines::ProvidedEngine> offer;
  for (int i = 0; i < rows.rows(); ++i) {
    engines::ProvidedEngine e;
    e.id = rows.text(i, 0);
    e.name = rows.text(i, 1);
    e.argv = db::parseArray(rows.text(i, 3));
    e.argv.insert(e.argv.begin(), rows.text(i, 2));
    e.options = json::parse(rows.text(i, 4)).as_array();
    e.values = json::parse(rows.text(i, 5)).as_object();
    if (!rows.isNull(i, 6)) e.limit = json::parse(rows.text(i, 6));
    offer.push_back(std::move(e));
  }
  localProvider().setOffer(std::move(offer));
}

// The engines of the provider computers this user may use: their own, then those shared with them.
// Ids are "<owner>-<engine>", so a relay can tell an absent computer from an unknown engine.
json::array externalEngines(db::Connection& conn, const std::string& userId) {
  std::vector<std::string> owners{userId};
  for (auto& owner : ownersSharingWith(conn, userId)) owners.push_back(std::move(owner));
  json::array out;
  for (const auto& owner : owners) {
    const auto offer = engines::providerHub().offer(owner);
    if (!offer) continue;
    for (const auto& e : offer->engines) {
      json::object entry = e.as_object();
      entry["id"] = owner + "-" + std::string(entry.at("id").as_string());
      entry["host"] = offer->host;
      if (!entry.contains("options") || !entry["options"].is_array()) entry["options"] = json::array{};
      if (!entry.contains("values") || !entry["values"].is_object()) entry["values"] = json::object{};
      if (const auto* limit = entry.if_contains("limit"); limit && limit->is_null()) entry.erase("limit");
      out.push_back(std::move(entry));
    }
  }
  return out;
}

http::Response status(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  const auto user = requireUser(ctx, *conn, req);
  json::array ids;
  for (const auto& [id, path] : serverEngines(ctx, *conn, user.id)) ids.emplace_back(id);
  json::object out{{"remote", !ids.empty()},
                   {"engines", ids},
                   {"local", isCloud(ctx) ? json::array{} : linkedEngines(*conn, false)},
                   {"external", isCloud(ctx) ? externalEngines(*conn, user.id) : json::array{}}};
  // This computer's own engines are in `local`: the client leaves them out of the account's list.
  if (!isCloud(ctx) && localProvider().linked()) out["host"] = engines::providerHostName();
  return http::Response::json(200, out);
}

http::Response list(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  requireUser(ctx, *conn, req);
  if (isCloud(ctx)) return http::Response::json(200, json::object{{"enabled", false}, {"engines", json::array{}}});
  return http::Response::json(200, json::object{{"enabled", true}, {"engines", linkedEngines(*conn, true)}});
}

http::Response detect(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  requireUser(ctx, *conn, req);
  requireLocalMode(ctx);
  auto linked = conn->query("SELECT path FROM linked_engines");
  json::array out;
  for (const auto& engine : engines::detectInstalledEngines()) {
    bool known = false;
    for (int i = 0; i < linked.rows() && !known; ++i) known = linked.text(i, 0) == engine.path;
    if (!known) out.push_back(json::object{{"name", engine.name}, {"path", engine.path}});
  }
  return http::Response::json(200, json::object{{"engines", out}});
}

http::Response add(Context& ctx, http::Request& req) {
  const auto body = parseBody(req);
  std::vector<std::string> argv{optionalString(body, "path", "engine_path_invalid").value_or("")};
  while (!argv[0].empty() && argv[0].back() == ' ') argv[0].pop_back();
  while (!argv[0].empty() && argv[0].front() == ' ') argv[0].erase(0, 1);
  if (const auto* args = body.if_contains("args"); args && !args->is_null()) {
    if (!args->is_array()) throw http::ApiError(400, "invalid");
    for (const auto& a : args->as_array()) {
      if (!a.is_string()) throw http::ApiError(400, "invalid");
      argv.emplace_back(a.as_string());
    }
  }
  {
    auto conn = ctx.pool.acquire();
    requireUser(ctx, *conn, req);
    requireLocalMode(ctx);
    if (!engines::isExecutableFile(argv[0])) throw http::ApiError(400, "engine_path_invalid");
    if (!conn->query("SELECT 1 FROM linked_engines WHERE path = $1", {argv[0]}).empty())
      throw http::ApiError(409, "engine_already_linked");
  }
  // The handshake may take seconds: no database connection is held meanwhile.
  const auto description = engines::describeEngine(argv, kDescribeTimeoutMs);
  if (!description) throw http::ApiError(400, "not_uci_engine");
  json::array options;
  for (const auto& o : description->options)
    if (o.type != "button") options.push_back(engines::optionJson(o));
  const std::string name = description->name.empty() ? argv[0].substr(argv[0].rfind('/') + 1) : description->name;
  auto conn = ctx.pool.acquire();
  try {
    auto rows = conn->query(withLinkedColumns("INSERT INTO linked_engines (name, path, args, options) VALUES "
                                              "($1, $2, $3::text[], $4::jsonb) RETURNING {columns}"),
                            {name, argv[0], db::arrayLiteral({argv.begin() + 1, argv.end()}), json::serialize(options)});
    return http::Response::json(201, linkedJson(rows, 0, true));
  } catch (const db::DbError& e) {
    if (e.isUniqueViolation()) throw http::ApiError(409, "engine_already_linked");
    throw;
  }
}

std::string engineIdParam(const http::Request& req) {
  const std::string& id = req.params.at(0);
  if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos)
    throw http::ApiError(404, "engine_not_found");
  return id;
}

http::Response update(Context& ctx, http::Request& req) {
  const auto body = parseBody(req);
  auto conn = ctx.pool.acquire();
  requireUser(ctx, *conn, req);
  requireLocalMode(ctx);
  const std::string id = engineIdParam(req);
  // Everything is checked before anything is written.
  std::optional<std::string> values, limit, shared;
  if (const auto* v = body.if_contains("values")) {
    if (!v->is_object()) throw http::ApiError(400, "invalid");
    for (const auto& [name, value] : v->as_object())
      if (!value.is_string() && !value.is_number() && !value.is_bool()) throw http::ApiError(400, "invalid");
    values = json::serialize(*v);
  }
  if (const auto* l = body.if_contains("limit")) limit = json::serialize(checkedLimit(*l));
  if (const auto* s = body.if_contains("shared")) {
    if (!s->is_bool()) throw http::ApiError(400, "invalid");
    shared = s->as_bool() ? "true" : "false";
  }
  auto rows = conn->query(
      withLinkedColumns("UPDATE linked_engines SET option_values = COALESCE($2::jsonb, option_values), "
                        "search_limit = COALESCE($3::jsonb, search_limit), shared = COALESCE($4::boolean, shared) "
                        "WHERE id = $1::bigint RETURNING {columns}"),
      {id, values, limit, shared});
  if (rows.empty()) throw http::ApiError(404, "engine_not_found");
  refreshOffer(*conn);
  return http::Response::json(200, linkedJson(rows, 0, true));
}

http::Response remove(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  requireUser(ctx, *conn, req);
  requireLocalMode(ctx);
  if (conn->query("DELETE FROM linked_engines WHERE id = $1::bigint RETURNING id", {engineIdParam(req)}).empty())
    throw http::ApiError(404, "engine_not_found");
  refreshOffer(*conn);
  return http::Response::noContent();
}

// A relay to an engine of a provider computer: "ext:<owner>-<engine>", for the owner and for the
// users the owner shares with.
std::shared_ptr<http::WebSocketSession> openExternalRelay(Context& ctx, db::Connection& conn, const AuthUser& user,
                                                          const std::string& engine) {
  using Refusal = RelaySession::Refusal;
  const auto dash = engine.find('-');
  const std::string owner = engine.substr(0, dash);
  const bool wellFormed = dash != std::string::npos && !owner.empty() && owner.size() <= 18 &&
                          owner.find_first_not_of("0123456789") == std::string::npos && dash + 1 < engine.size();
  if (!wellFormed || (owner != user.id && !engineSharedWith(conn, owner, user.id)))
    return RelaySession::refused(Refusal{engines::kCloseUnknownEngine, "unknown engine"});
  const std::string engineId = engine.substr(dash + 1);
  const auto offer = engines::providerHub().offer(owner);
  if (!offer) return RelaySession::refused(Refusal{engines::kCloseProviderAway, "the computer holding this engine is not connected"});
  bool offered = false;
  for (const auto& e : offer->engines) offered = offered || e.at("id").as_string() == engineId;
  if (!offered) return RelaySession::refused(Refusal{engines::kCloseUnknownEngine, "unknown engine"});
  auto& engines = service();
  if (!engines.claimSession(user.id, isCloud(ctx)))
    return RelaySession::refused(Refusal{engines::kCloseBusy, "too many engines at once for this account"});
  return engines::providerHub().relay(owner, engineId, owner == user.id,
                                      [&engines, userId = user.id] { engines.endSession(userId); });
}

std::shared_ptr<http::WebSocketSession> openRelay(Context& ctx, http::Request& req) {
  using Refusal = RelaySession::Refusal;
  const std::string token = req.queryParam("token").value_or("");
  const std::string engine = req.queryParam("engine").value_or("");
  auto conn = ctx.pool.acquire();
  AuthUser user;
  try {
    if (token.empty()) throw http::ApiError(401, "unauthorized");
    user = authenticateToken(ctx, *conn, req, token);
  } catch (const http::ApiError&) {
    return RelaySession::refused(Refusal{engines::kCloseUnauthorized, "invalid session"});
  }
  if (engine.starts_with("ext:") && isCloud(ctx)) return openExternalRelay(ctx, *conn, user, engine.substr(4));
  engines::EngineProgram program;
  json::object storedValues;
  if (engine.starts_with("local:") && !isCloud(ctx)) {
    const std::string id = engine.substr(6);
    if (!id.empty() && id.size() <= 18 && id.find_first_not_of("0123456789") == std::string::npos) {
      auto rows = conn->query(withLinkedColumns("SELECT {columns} FROM linked_engines WHERE id = $1::bigint"), {id});
      if (!rows.empty()) {
        program.argv = db::parseArray(rows.text(0, 3));
        program.argv.insert(program.argv.begin(), rows.text(0, 2));
        storedValues = json::parse(rows.text(0, 5)).as_object();
      }
    }
  } else {
    for (const auto& [id, path] : serverEngines(ctx, *conn, user.id))
      if (id == engine) program.argv = {path};
  }
  if (program.argv.empty()) return RelaySession::refused(Refusal{engines::kCloseUnknownEngine, "unknown engine"});
  auto& engines = service();
  if (!engines.claimSession(user.id, isCloud(ctx)))
    return RelaySession::refused(Refusal{engines::kCloseBusy, "too many engines at once for this account"});
  return std::make_shared<RelaySession>(engines.pool, std::move(program), std::move(storedValues), isCloud(ctx),
                                        [&engines, userId = user.id] { engines.endSession(userId); });
}

http::Response relay(Context& ctx, http::Request& req) {
  http::Response res;
  res.webSocket = openRelay(ctx, req);
  return res;
}

// The link code: the account's key for its provider computer. A new code or a revoked one ends the
// connection made with the old one.
void requireCloudMode(Context& ctx) {
  if (!isCloud(ctx)) throw http::ApiError(403, "engine_provider_cloud_only");
}

json::object linkCodeAnswer(db::Connection& conn, const std::string& userId) {
  auto rows = conn.query("SELECT code FROM engine_provider_codes WHERE user_id = $1::bigint", {userId});
  return json::object{{"token", rows.empty() ? json::value(nullptr) : json::value(rows.text(0, 0))},
                      {"connected", engines::providerHub().connected(userId)}};
}

http::Response linkCode(Context& ctx, http::Request& req) {
  requireCloudMode(ctx);
  auto conn = ctx.pool.acquire();
  const auto user = requireUser(ctx, *conn, req);
  return http::Response::json(200, linkCodeAnswer(*conn, user.id));
}

http::Response newLinkCode(Context& ctx, http::Request& req) {
  requireCloudMode(ctx);
  auto conn = ctx.pool.acquire();
  const auto user = requireUser(ctx, *conn, req);
  conn->query("INSERT INTO engine_provider_codes (user_id, code) VALUES ($1::bigint, $2) "
              "ON CONFLICT (user_id) DO UPDATE SET code = EXCLUDED.code, created_at = now()",
              {user.id, security::randomHex(16)});
  engines::providerHub().disconnect(user.id, engines::kCloseUnauthorized, "the link code was replaced");
  return http::Response::json(200, linkCodeAnswer(*conn, user.id));
}

http::Response revokeLinkCode(Context& ctx, http::Request& req) {
  requireCloudMode(ctx);
  auto conn = ctx.pool.acquire();
  const auto user = requireUser(ctx, *conn, req);
  conn->query("DELETE FROM engine_provider_codes WHERE user_id = $1::bigint", {user.id});
  engines::providerHub().disconnect(user.id, engines::kCloseUnauthorized, "the link code was revoked");
  return http::Response::json(200, linkCodeAnswer(*conn, user.id));
}

// A provider computer connects here with "Authorization: Bearer <link code>".
http::Response providerSocket(Context& ctx, http::Request& req) {
  requireCloudMode(ctx);
  const std::string header = req.header("authorization");
  const std::string code = header.starts_with("Bearer ") ? header.substr(7) : std::string();
  if (code.empty() || code.size() > 200) throw http::ApiError(401, "provider_code_refused");
  auto conn = ctx.pool.acquire();
  auto rows = conn->query("SELECT user_id::text FROM engine_provider_codes WHERE code = $1", {code});
  if (rows.empty()) throw http::ApiError(401, "provider_code_refused");
  http::Response res;
  res.webSocket = engines::providerHub().accept(rows.text(0, 0));
  return res;
}

// This computer as a provider: the link kept by the local server.
json::object providerAnswer(db::Connection& conn, const http::Request& req) {
  auto link = conn.query("SELECT url FROM engine_provider_link");
  const bool configured = !conn.query("SELECT 1 FROM linked_engines WHERE shared LIMIT 1").empty();
  const auto state = localProvider().state();
  std::string error;
  if (state && !state->error.empty()) {
    error = http::errorText(state->error, req.language);
    if (!state->errorDetail.empty()) error += " (" + state->errorDetail + ")";
  }
  return json::object{{"url", link.empty() ? std::string() : link.text(0, 0)},
                      {"configured", configured},
                      {"connected", state && state->connected},
                      {"error", error}};
}

http::Response provider(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  requireUser(ctx, *conn, req);
  requireLocalMode(ctx);
  return http::Response::json(200, providerAnswer(*conn, req));
}

http::Response linkProvider(Context& ctx, http::Request& req) {
  const auto body = parseBody(req);
  auto trimmed = [](std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
    return text;
  };
  std::string url = trimmed(optionalString(body, "url", "invalid_cloud_url").value_or(""));
  while (!url.empty() && url.back() == '/') url.pop_back();
  const std::string code = trimmed(optionalString(body, "token", "provider_code_invalid").value_or(""));
  {
    auto conn = ctx.pool.acquire();
    requireUser(ctx, *conn, req);
    requireLocalMode(ctx);
  }
  if (!cloud::isAcceptableCloudUrl(url)) throw http::ApiError(400, "invalid_cloud_url");
  if (code.empty() || code.size() > 200 || code.find_first_of(" \t\r\n") != std::string::npos)
    throw http::ApiError(400, "provider_code_invalid");
  // Asked before anything is kept: a wrong code or address changes nothing.
  const auto check = engines::checkLinkCode(url, code);
  if (check.outcome == engines::LinkCheck::Refused) throw http::ApiError(400, "provider_code_refused");
  if (check.outcome == engines::LinkCheck::Unreachable) throw http::ApiError(502, "provider_unreachable");
  auto conn = ctx.pool.acquire();
  conn->query("INSERT INTO engine_provider_link (url, code) VALUES ($1, $2) "
              "ON CONFLICT (only_row) DO UPDATE SET url = EXCLUDED.url, code = EXCLUDED.code",
              {url, code});
  refreshOffer(*conn);
  localProvider().start(url, code);
  return http::Response::json(200, providerAnswer(*conn, req));
}

http::Response unlinkProvider(Context& ctx, http::Request& req) {
  auto conn = ctx.pool.acquire();
  requireUser(ctx, *conn, req);
  requireLocalMode(ctx);
  conn->query("DELETE FROM engine_provider_link");
  localProvider().stop();
  return http::Response::noContent();
}

}  // namespace

void resumeEngineProviderLink(Context& ctx) {
  if (isCloud(ctx)) return;
  auto conn = ctx.pool.acquire();
  auto link = conn->query("SELECT url, code FROM engine_provider_link");
  if (link.empty()) return;
  refreshOffer(*conn);
  localProvider().start(link.text(0, 0), link.text(0, 1));
}

void registerEngineRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/engine/status", endpoint(ctx, status));
  router.add("GET", "/api/engine/ws", endpoint(ctx, relay));
  // Before /api/engines/{id}: the first matching route answers.
  router.add("GET", "/api/engines/token", endpoint(ctx, linkCode));
  router.add("POST", "/api/engines/token", endpoint(ctx, newLinkCode));
  router.add("DELETE", "/api/engines/token", endpoint(ctx, revokeLinkCode));
  router.add("GET", "/api/engines/provider/ws", endpoint(ctx, providerSocket));
  router.add("GET", "/api/engines/provider", endpoint(ctx, provider));
  router.add("PUT", "/api/engines/provider", endpoint(ctx, linkProvider));
  router.add("DELETE", "/api/engines/provider", endpoint(ctx, unlinkProvider));
  router.add("GET", "/api/engines", endpoint(ctx, list));
  router.add("GET", "/api/engines/detect", endpoint(ctx, detect));
  router.add("POST", "/api/engines", endpoint(ctx, add));
  router.add("PATCH", "/api/engines/{id}", endpoint(ctx, update));
  router.add("DELETE", "/api/engines/{id}", endpoint(ctx, remove));
}

}  // namespace vesklar::api
