#pragma once

// A class's video room on a LiveKit server: the access tokens people join with, and the room
// service calls the coach makes (remove someone, mute a microphone or camera).

#include <chrono>
#include <string>

namespace vesklar::classes {

struct VideoConfig {
  std::string url;     // the LiveKit server (ws(s):// for clients; its http(s) twin for the room service)
  std::string key;     // API key: the tokens' issuer
  std::string secret;  // API secret: signs them
  bool available() const { return !url.empty() && !key.empty() && !secret.empty(); }
};

inline std::string roomOf(const std::string& code) { return "class-" + code; }

// HS256 token for joining class `code` as `identity` shown as `name`, valid from now for `lifetime`.
// The coach may publish anything (screen included) and administers the room; students publish
// camera and microphone only. `metadata` carries the role so that clients can place the coach first.
std::string joinToken(const VideoConfig& video, const std::string& code, const std::string& identity,
                      const std::string& name, bool coach, std::chrono::seconds lifetime = std::chrono::hours(6));

// Room service calls (Twirp over HTTP). Throw http::ApiError 502 video_unavailable when the service
// refuses or cannot be reached; a participant who is not in the room is no failure.
void removeParticipant(const VideoConfig& video, const std::string& code, const std::string& identity);
// `identity` "*" mutes everyone but the coach; `source` camera or microphone.
void muteParticipant(const VideoConfig& video, const std::string& code, const std::string& identity,
                     const std::string& source);

}  // namespace vesklar::classes
