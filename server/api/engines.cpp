// Engines: the engine status (server, linked and provided engines a user may use) and the engines
// linked to this computer.
#include <boost/json.hpp>

#include <optional>
#include <vector>

#include "api/context.h"
#include "api/endpoint.h"
#include "api/engine_programs.h"
#include "api/engine_shares.h"
#include "db/sql_text.h"
#include "db/values.h"
#include "engines/catalog.h"
#include "engines/local_provider.h"
#include "engines/provider_hub.h"
#include "engines/process.h"
#include "engines/provider_link.h"
#include "engines/uci.h"

namespace vesklar::api {

namespace json = boost::json;

namespace {

// Milliseconds passed to describeEngine while a new engine is added, so the description of a
// program can take at most 10000 ms, which is 10 seconds.
constexpr int kDescribeTimeoutMs = 10000;

// Reads one row laid out by withLinkedColumns: column 0 is the id, 1 the name, 2 the path, 4 and 5
// the options and values as JSON text, 6 the limit as JSON text or NULL, and 7 the shared flag.
// Column 3 is not read. The path and the shared flag are added only when withPath is set, so
// status never sends paths.
json::object linkedJson(const db::Result& rows, int row, bool withPath) {
  json::object out{{"id", rows.text(row, 0)},
                   {"name", rows.text(row, 1)},
                   {"options", json::parse(rows.text(row, 4))},
                   {"values", json::parse(rows.text(row, 5))}};
  // With no stored search limit the "limit" key is left out entirely rather than sent as null.
  if (!rows.isNull(row, 6)) out["limit"] = json::parse(rows.text(row, 6));
  if (withPath) {
    out["path"] = rows.text(row, 2);
    out["shared"] = rows.boolean(row, 7);
  }
  return out;
}

// {kind, value}: infinite, or depth / movetime / nodes with a positive whole number.
json::value checkedLimit(const json::value& limit) {
  // Accepts only an object with a string kind. For example {"kind":"depth","value":20} gives depth
  // 20, while 20.5 fails because the round trip through long long gives 20, 0 fails the ">= 1"
  // test, and NaN fails because every comparison with it is false. The 1e12 cap keeps the cast
  // inside the long long range. For "infinite", any value sent is dropped.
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

// Ordering by id keeps the list stable between calls. jsonRows turns each row into one linkedJson
// object.
json::array linkedEngines(db::Connection& conn, bool withPath) {
  auto rows = conn.query(withLinkedColumns("SELECT {columns} FROM linked_engines ORDER BY id"));
  return jsonRows(rows, [&](const db::Result& r, int i) { return linkedJson(r, i, withPath); });
}

// The engines of the provider computers this user may use: their own, then those shared with them.
// Ids are "<owner>-<engine>", so a relay can tell an absent computer from an unknown engine.
json::array externalEngines(Context& ctx, db::Connection& conn, const std::string& userId) {
  // The user's own id goes first, so their own engines are listed before those shared with them.
  std::vector<std::string> owners{userId};
  for (auto& owner : ownersSharingWith(conn, userId)) owners.push_back(std::move(owner));
  json::array out;
  for (const auto& owner : owners) {
    // An owner without an offer adds nothing and is skipped without an error.
    const auto offer = ctx.providers.offer(owner);
    if (!offer) continue;
    for (const auto& e : offer->engines) {
      // Each engine object is copied before it is rewritten, so the offer itself is not modified.
      json::object entry = e.as_object();
      // For example, owner "7" and engine "3" give "7-3". at() throws if an offered engine has no
      // "id", and as_string throws if that id is not a string.
      entry["id"] = owner + "-" + std::string(entry.at("id").as_string());
      entry["host"] = offer->host;
      // Missing or mistyped options and values become empty, and a null limit is erased. This
      // gives these entries the same shape as linkedJson, where an absent limit means none.
      if (!entry.contains("options") || !entry["options"].is_array()) entry["options"] = json::array{};
      if (!entry.contains("values") || !entry["values"].is_object()) entry["values"] = json::object{};
      if (const auto* limit = entry.if_contains("limit"); limit && limit->is_null()) entry.erase("limit");
      out.push_back(std::move(entry));
    }
  }
  return out;
}

// "remote" is true when serverEngines yields at least one engine. In cloud mode "local" is empty
// and "external" holds the provider engines. Otherwise "local" lists the linked engines without
// paths and "external" is empty.
http::Response status(Call& call) {
  json::array ids;
  for (const auto& [id, path] : serverEngines(call.ctx, call.conn, call.user.id)) ids.emplace_back(id);
  json::object out{{"remote", !ids.empty()},
                   {"engines", ids},
                   {"local", isCloud(call.ctx) ? json::array{} : linkedEngines(call.conn, false)},
                   {"external", isCloud(call.ctx) ? externalEngines(call.ctx, call.conn, call.user.id) : json::array{}}};
  // This computer's own engines are in `local`: the client leaves them out of the account's list.
  if (!isCloud(call.ctx) && call.ctx.provider.linked()) out["host"] = engines::providerHostName();
  return http::Response::json(200, out);
}

// In cloud mode the answer is a 200 with enabled false, not an error, so the client can tell that
// linking is off.
http::Response list(Call& call) {
  if (isCloud(call.ctx)) return http::Response::json(200, json::object{{"enabled", false}, {"engines", json::array{}}});
  return http::Response::json(200, json::object{{"enabled", true}, {"engines", linkedEngines(call.conn, true)}});
}

// Leaves out installed engines whose path string exactly equals the path of an already linked
// engine. The check is a linear scan of the linked rows for each detected engine.
http::Response detect(Call& call) {
  auto linked = call.conn.query("SELECT path FROM linked_engines");
  json::array out;
  for (const auto& engine : engines::detectInstalledEngines()) {
    bool known = false;
    for (int i = 0; i < linked.rows() && !known; ++i) known = linked.text(i, 0) == engine.path;
    if (!known) out.push_back(json::object{{"name", engine.name}, {"path", engine.path}});
  }
  return http::Response::json(200, json::object{{"engines", out}});
}

// argv[0] is the trimmed path and the rest are the given arguments. A missing path becomes "",
// which then fails the executable check with engine_path_invalid.
http::Response add(Context& ctx, http::Request& req) {
  const auto body = parseBody(req);
  std::vector<std::string> argv{db::trim(optionalString(body, "path", "engine_path_invalid").value_or(""))};
  if (const auto* args = body.if_contains("args"); args && !args->is_null()) {
    // A null "args" is treated as absent, but anything else must be an array made only of strings.
    if (!args->is_array()) throw http::ApiError(400, "invalid");
    for (const auto& a : args->as_array()) {
      if (!a.is_string()) throw http::ApiError(400, "invalid");
      argv.emplace_back(a.as_string());
    }
  }
  {
    // The user, the mode, the executable file and an earlier link of the same path are all checked
    // in this block. The pooled connection is returned when the block ends, before describeEngine
    // runs.
    auto conn = ctx.pool.acquire();
    requireUser(ctx, *conn, req);
    requireMode(ctx, server::Mode::Local, kEnginesLocalOnly);
    if (!engines::isExecutableFile(argv[0])) throw http::ApiError(400, "engine_path_invalid");
    // This check is only an early answer. A second request can link the same path between here and
    // the insert, and that case is caught below.
    if (!conn->query("SELECT 1 FROM linked_engines WHERE path = $1", {argv[0]}).empty())
      throw http::ApiError(409, "engine_already_linked");
  }
  // The handshake may take seconds: no database connection is held meanwhile.
  const auto description = engines::describeEngine(argv, kDescribeTimeoutMs);
  // An empty description is reported as not_uci_engine, and nothing is stored.
  if (!description) throw http::ApiError(400, "not_uci_engine");
  json::array options;
  // Options of type "button" carry no value in UCI, so they are not stored among the options.
  for (const auto& o : description->options)
    if (o.type != "button") options.push_back(engines::optionJson(o));
  // Without a reported name, the file name is used. For example "/usr/bin/stockfish" gives
  // "stockfish". With no '/', rfind gives npos, and npos + 1 wraps to 0, so the whole path is
  // used.
  const std::string name = description->name.empty() ? argv[0].substr(argv[0].rfind('/') + 1) : description->name;
  // A new connection is acquired only after the description has finished.
  auto conn = ctx.pool.acquire();
  try {
    // The arguments after argv[0] are passed as a text array literal and the options as serialised
    // JSON. RETURNING gives back the same columns that linkedJson reads.
    auto rows = conn->query(withLinkedColumns("INSERT INTO linked_engines (name, path, args, options) VALUES "
                                              "($1, $2, $3::text[], $4::jsonb) RETURNING {columns}"),
                            {name, argv[0], db::arrayLiteral({argv.begin() + 1, argv.end()}), json::serialize(options)});
    return http::Response::json(201, linkedJson(rows, 0, true));
  } catch (const db::DbError& e) {
    // A unique violation, for example from a link made concurrently after the check above, gets
    // the same 409 as that check.
    if (e.isUniqueViolation()) throw http::ApiError(409, "engine_already_linked");
    throw;
  }
}

// The id must be 1 to 18 digits, which always fits in a bigint. Anything else, such as "12a" or
// "", gets 404 rather than 400, so a malformed id looks the same as a missing engine.
std::string engineIdParam(const http::Request& req) {
  const std::string& id = req.params.at(0);
  if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos)
    throw http::ApiError(404, "engine_not_found");
  return id;
}

// Each of values, limit and shared is optional. A field that is left out stays nullopt and is sent
// as NULL.
http::Response update(Context& ctx, http::Request& req) {
  const auto body = parseBody(req);
  auto conn = ctx.pool.acquire();
  requireUser(ctx, *conn, req);
  requireMode(ctx, server::Mode::Local, kEnginesLocalOnly);
  const std::string id = engineIdParam(req);
  // Everything is checked before anything is written.
  std::optional<std::string> values, limit, shared;
  // Values must be a flat object whose entries are strings, numbers or booleans. Nested objects,
  // arrays and null are rejected.
  if (const auto* v = body.if_contains("values")) {
    if (!v->is_object()) throw http::ApiError(400, "invalid");
    for (const auto& [name, value] : v->as_object())
      if (!value.is_string() && !value.is_number() && !value.is_bool()) throw http::ApiError(400, "invalid");
    values = json::serialize(*v);
  }
  if (const auto* l = body.if_contains("limit")) limit = json::serialize(checkedLimit(*l));
  if (const auto* s = body.if_contains("shared")) {
    if (!s->is_bool()) throw http::ApiError(400, "invalid");
    // Sent as the text "true" or "false" and cast to boolean in SQL.
    shared = s->as_bool() ? "true" : "false";
  }
  // COALESCE keeps the stored column wherever the parameter is NULL. For example, a body of
  // {"shared":true} changes only shared, and an empty body changes nothing but still returns the
  // row.
  auto rows = conn->query(
      withLinkedColumns("UPDATE linked_engines SET option_values = COALESCE($2::jsonb, option_values), "
                        "search_limit = COALESCE($3::jsonb, search_limit), shared = COALESCE($4::boolean, shared) "
                        "WHERE id = $1::bigint RETURNING {columns}"),
      {id, values, limit, shared});
  // No row back means the id matched no engine, and in that case refreshOffer is not reached.
  if (rows.empty()) throw http::ApiError(404, "engine_not_found");
  refreshOffer(ctx, *conn);
  return http::Response::json(200, linkedJson(rows, 0, true));
}

// RETURNING id is there only to tell whether a row was deleted. With no row the answer is 404 and
// the offer is not refreshed.
http::Response remove(Call& call) {
  if (call.conn.query("DELETE FROM linked_engines WHERE id = $1::bigint RETURNING id", {engineIdParam(call.req)}).empty())
    throw http::ApiError(404, "engine_not_found");
  refreshOffer(call.ctx, call.conn);
  return http::Response::noContent();
}

}  // namespace

// status and list are open to any signed-in user. detect and remove are wrapped in localOnly. add
// and update use the plain endpoint and check the user and the mode themselves; add does so before
// running the engine.
void registerEngineRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/engine/status", signedIn(ctx, status));
  router.add("GET", "/api/engines", signedIn(ctx, list));
  router.add("GET", "/api/engines/detect", localOnly(ctx, kEnginesLocalOnly, detect));
  router.add("POST", "/api/engines", endpoint(ctx, add));
  router.add("PATCH", "/api/engines/{id}", endpoint(ctx, update));
  router.add("DELETE", "/api/engines/{id}", localOnly(ctx, kEnginesLocalOnly, remove));
}

}  // namespace vesklar::api
