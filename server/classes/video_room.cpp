/*
 * Signs HS256 tokens with the configured key and secret: join tokens carry a grant that depends on
 * the role, and short-lived room-admin tokens authorise the server's own calls. Each room service
 * call is a Twirp POST to the http(s) form of the configured URL with a fresh admin token; a 404
 * answer becomes nothing and any other failure an ApiError 502. Muting fetches one participant or
 * lists them all, then mutes each published track whose source matches, one call per track.
 */
#include "classes/video_room.h"

#include <boost/json.hpp>

#include <ctime>

#include "http/client.h"
#include "http/message.h"
#include "security/crypto.h"

namespace vesklar::classes {

namespace json = boost::json;

namespace {

// A call that takes longer than five seconds fails and is reported as 502.
constexpr auto kServiceTimeout = std::chrono::seconds(5);

// The room service answers on the same host as the clients' WebSocket, over HTTP.
std::string serviceBase(const std::string& url) {
  if (url.starts_with("wss://")) return "https://" + url.substr(6);
  if (url.starts_with("ws://")) return "http://" + url.substr(5);
  return url;
}

std::string adminToken(const VideoConfig& video, const std::string& code) {
  // nbf lies ten seconds back so that a server whose clock is slightly behind still accepts the
  // token; it expires ten minutes after issue and grants admin on this class's room only.
  const long long now = static_cast<long long>(std::time(nullptr));
  return security::signHs256(video.secret,
                             json::serialize(json::object{{"iss", video.key},
                                                          {"nbf", now - 10},
                                                          {"exp", now + 600},
                                                          {"video", json::object{{"room", roomOf(code)}, {"roomAdmin", true}}}}));
}

// One Twirp call; nothing when the participant (or the room) is not there.
std::optional<json::value> roomService(const VideoConfig& video, const std::string& code, const std::string& method,
                                       const json::object& body) {
  std::string base = serviceBase(video.url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  http::ClientResponse res;
  try {
    res = http::fetch("POST", base + "/twirp/livekit.RoomService/" + method,
                      {{"Authorization", "Bearer " + adminToken(video, code)}, {"Content-Type", "application/json"}},
                      json::serialize(body), std::chrono::duration_cast<std::chrono::milliseconds>(kServiceTimeout));
  } catch (const std::exception&) {
    // Transport errors and timeouts become the same 502 as a refusal.
    throw http::ApiError(502, "video_unavailable");
  }
  // A 404 means the participant or room is absent, which callers treat as no failure.
  if (res.status == 404) return std::nullopt;
  if (res.status < 200 || res.status >= 300) throw http::ApiError(502, "video_unavailable");
  boost::system::error_code ec;
  auto value = json::parse(res.body, ec);
  // A 2xx answer whose body does not parse yields an empty object, so callers find no participant
  // fields or list and do nothing.
  return ec ? json::value(json::object()) : value;
}

std::string lower(std::string text) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Mutes the tracks of one participant record that come from `source`.
void muteTracks(const VideoConfig& video, const std::string& code, const json::value& participant, const std::string& source) {
  if (!participant.is_object()) return;
  const auto& p = participant.as_object();
  const auto* identity = p.if_contains("identity");
  const auto* tracks = p.if_contains("tracks");
  if (!identity || !identity->is_string() || !tracks || !tracks->is_array()) return;
  for (const auto& track : tracks->as_array()) {
    if (!track.is_object()) continue;
    const auto* sid = track.as_object().if_contains("sid");
    const auto* kind = track.as_object().if_contains("source");
    // Only the track's source is lowered, so a source "MICROPHONE" matches "microphone" and
    // `source` itself must be given in lower case.
    if (!sid || !sid->is_string() || !kind || !kind->is_string() || lower(std::string(kind->as_string())) != source) continue;
    // Each matching track is one service call; one that throws stops the loop, leaving earlier
    // tracks muted.
    roomService(video, code, "MutePublishedTrack",
                json::object{{"room", roomOf(code)}, {"identity", *identity}, {"track_sid", *sid}, {"muted", true}});
  }
}

}  // namespace

std::string joinToken(const VideoConfig& video, const std::string& code, const std::string& identity,
                      const std::string& name, bool coach, std::chrono::seconds lifetime) {
  const long long now = static_cast<long long>(std::time(nullptr));
  json::object grant{{"room", roomOf(code)}, {"roomJoin", true}, {"canSubscribe", true}, {"canPublish", true},
                     {"canPublishData", true}};
  // The coach gets roomAdmin and no source limit; students are limited to camera and microphone by
  // canPublishSources.
  if (coach) grant["roomAdmin"] = true;
  else grant["canPublishSources"] = json::array{"camera", "microphone"};
  // exp is now plus the lifetime: the default six hours gives now + 21600.
  return security::signHs256(video.secret, json::serialize(json::object{
                                               {"iss", video.key},
                                               {"sub", identity},
                                               {"name", name},
                                               {"nbf", now - 10},
                                               {"exp", now + lifetime.count()},
                                               {"video", std::move(grant)},
                                               {"metadata", json::serialize(json::object{{"role", coach ? "coach" : "student"}})}}));
}

void removeParticipant(const VideoConfig& video, const std::string& code, const std::string& identity) {
  // A participant who is not in the room gets a 404 and the call returns quietly.
  roomService(video, code, "RemoveParticipant", json::object{{"room", roomOf(code)}, {"identity", identity}});
}

void muteParticipant(const VideoConfig& video, const std::string& code, const std::string& identity, const std::string& source) {
  // One identity: GetParticipant returns nothing when absent, and then nothing is muted.
  if (identity != "*") {
    auto participant = roomService(video, code, "GetParticipant", json::object{{"room", roomOf(code)}, {"identity", identity}});
    if (participant) muteTracks(video, code, *participant, source);
    return;
  }
  auto list = roomService(video, code, "ListParticipants", json::object{{"room", roomOf(code)}});
  // A missing room or an answer without a participants array mutes nobody.
  if (!list || !list->is_object()) return;
  const auto* participants = list->as_object().if_contains("participants");
  if (!participants || !participants->is_array()) return;
  for (const auto& p : participants->as_array()) {
    const auto* metadata = p.is_object() ? p.as_object().if_contains("metadata") : nullptr;
    // A participant whose metadata contains "coach" in quotes, as joinToken's coach role does, is
    // skipped; everyone else has matching tracks muted.
    if (metadata && metadata->is_string() && metadata->as_string().find("\"coach\"") != json::string::npos) continue;
    muteTracks(video, code, p, source);
  }
}

}  // namespace vesklar::classes
