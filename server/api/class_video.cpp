// A live class's video room and the QR code of its link. Video needs a LiveKit server
// (--livekit-url, --livekit-key, VESKLAR_LIVEKIT_SECRET); without one the class says `video: false`
// and joining answers 503. Cloud only.

#include <boost/json.hpp>

#include "api/classes.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "classes/qr_svg.h"
#include "classes/video_room.h"

namespace vesklar::api {

classes::VideoConfig videoConfig(const Context& ctx) {
  return {ctx.options.livekitUrl, ctx.options.livekitKey, ctx.options.livekitSecret};
}

namespace {

namespace json = boost::json;
using http::ApiError;

classes::VideoConfig requireVideo(const Context& ctx) {
  auto video = videoConfig(ctx);
  if (!video.available()) throw ApiError(503, "video_unavailable");
  return video;
}

// POST /class/{code}/video {name, seat?}: the room's address and a token for the coach (no seat) or
// the seat's holder, who appears under the seat's name.
http::Response joinVideo(ClassCall& call) {
  const ClassRow cls = requireClass(call.conn, call.req.params.at(0));
  const auto video = requireVideo(call.ctx);
  const Speaker who = requireSpeaker(call, cls);
  std::string name = who.seat.name;
  if (who.coach)
    name = call.conn.query("SELECT coalesce(nullif(display_name, ''), username) FROM users WHERE id = $1::bigint",
                           {cls.coachId}).text(0, 0);
  const std::string identity = who.coach ? "coach" : "seat-" + who.seat.id;
  return http::Response::json(
      200, json::object{{"url", video.url}, {"token", classes::joinToken(video, cls.code, identity, name, who.coach)}});
}

// POST /class/{code}/video/mute {identity ("*": everyone), source: microphone | camera}.
http::Response mute(Call& call) {
  const ClassRow cls = requireOwnClass(call);
  const auto body = call.body();
  const std::string identity = optionalString(body, "identity", "invalid_identity").value_or("");
  const std::string source = optionalString(body, "source", "invalid_source").value_or("");
  if (identity.empty() || identity.size() > 100) throw ApiError(400, "invalid_identity");
  if (source != "microphone" && source != "camera") throw ApiError(400, "invalid_source");
  classes::muteParticipant(requireVideo(call.ctx), cls.code, identity, source);
  return http::Response::noContent();
}

// GET /class/{code}/qr?link=: the link must be an http(s) address of this very class.
http::Response qr(ClassCall& call) {
  const ClassRow cls = requireClass(call.conn, call.req.params.at(0));
  const std::string link = call.req.queryParam("link").value_or("");
  const std::string tail = "/class/" + cls.code;
  std::string upperTail = link.size() >= tail.size() ? link.substr(link.size() - tail.size()) : "";
  for (std::size_t i = 7; i < upperTail.size(); ++i)
    upperTail[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upperTail[i])));
  const bool web = link.starts_with("http://") || link.starts_with("https://");
  if (!web || link.size() > 500 || upperTail != tail || link.find_first_of(" \t\r\n\"<>") != std::string::npos)
    throw ApiError(400, "invalid_class_link");
  auto svg = classes::qrSvg(link);
  if (!svg) throw ApiError(400, "invalid_class_link");
  http::Response res;
  res.contentType = "image/svg+xml";
  res.body = std::move(*svg);
  return res;
}

}  // namespace

void registerClassVideoRoutes(http::Router& router, Context& ctx) {
  router.add("POST", "/api/class/{code}/video", classEndpoint(ctx, joinVideo));
  router.add("POST", "/api/class/{code}/video/mute", cloudFeature(ctx, mute));
  router.add("GET", "/api/class/{code}/qr", classEndpoint(ctx, qr));
}

}  // namespace vesklar::api
