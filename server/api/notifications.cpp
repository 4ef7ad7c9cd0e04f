#include <boost/json.hpp>

#include "api/context.h"
#include "api/endpoint.h"
#include "notifications/hub.h"
#include "security/crypto.h"

namespace vesklar::api {

namespace {

// A ticket opens one stream within this many seconds of being made, once.
constexpr int kTicketSeconds = 30;

// POST /notifications/ticket: the session token goes in a header as for any request; the stream's
// address then carries only the ticket, which is worthless once used or a few seconds old.
http::Response ticket(Call& call) {
  const std::string value = security::randomHex(24);
  call.conn.query("DELETE FROM stream_tickets WHERE expires_at < now()");
  call.conn.query(
      "INSERT INTO stream_tickets (ticket_hash, user_id, expires_at) "
      "VALUES ($1, $2::bigint, now() + make_interval(secs => $3::int))",
      {security::sha256Hex(value), call.user.id, std::to_string(kTicketSeconds)});
  return http::Response::json(200, boost::json::object{{"ticket", value}, {"expiresIn", kTicketSeconds}});
}

http::Response stream(Context& ctx, http::Request& req) {
  const auto ticket = req.queryParam("ticket");
  if (!ticket || ticket->empty()) throw http::ApiError(401, "invalid_ticket");
  auto conn = ctx.pool.acquire();
  auto rows = conn->query(
      "DELETE FROM stream_tickets WHERE ticket_hash = $1 AND expires_at >= now() RETURNING user_id::text",
      {security::sha256Hex(*ticket)});
  if (rows.empty()) throw http::ApiError(401, "invalid_ticket");
  http::Response res;
  res.events = ctx.hub.subscribe(rows.text(0, 0));
  return res;
}

}  // namespace

void registerNotificationRoutes(http::Router& router, Context& ctx) {
  router.add("POST", "/api/notifications/ticket", signedIn(ctx, ticket));
  router.add("GET", "/api/notifications/stream", [&ctx](http::Request& req) { return stream(ctx, req); });
}

}  // namespace vesklar::api
