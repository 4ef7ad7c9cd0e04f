/*
 * Sends the local server's JSON requests to the cloud API and turns each HTTP response into a
 * CloudAnswer. post and get each build their header list and call http::fetch on trimmed(base) +
 * "/api" + path with the client's timeout. They hand the response to toAnswer, which inflates a
 * deflated body before parsing it as JSON. post deflates its own body once it reaches kDeflateFrom
 * bytes. isAcceptableCloudUrl judges a cloud address by its scheme and what follows it.
 */
#include "cloud/client.h"

#include <boost/algorithm/string/predicate.hpp>

#include <optional>

#include "http/client.h"
#include "http/deflate.h"

namespace vesklar::cloud {

namespace {

// Bodies from this size on travel deflated: a synchronisation batch of hundreds of games shrinks several
// times, a sign-in gains nothing.
constexpr std::size_t kDeflateFrom = 8 * 1024;
// What a deflated answer may inflate to (a pull page is a few MiB).
constexpr std::size_t kInflatedAnswerBytes = std::size_t(64) << 20;

// The status is kept in every case; the body stays null when inflation fails or the text does not
// parse.
CloudAnswer toAnswer(const http::ClientResponse& res) {
  CloudAnswer answer{res.status, nullptr};
  std::optional<std::string> inflated;
  if (boost::iequals(res.header("content-encoding"), "deflate")) {
    inflated = http::inflateBody(res.body, kInflatedAnswerBytes);
    if (!inflated) return answer;  // not JSON as far as the caller can tell
  }
  boost::system::error_code ec;
  // The error-code form of parse leaves a non-JSON body as null instead of throwing.
  auto value = boost::json::parse(inflated ? *inflated : res.body, ec);
  if (!ec) answer.body = std::move(value);
  return answer;
}

std::string trimmed(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

CloudAnswer CloudClient::post(const std::string& base, const std::string& path, const boost::json::object& body,
                              const std::string& token, const std::string& language) const {
  std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"},
                                                            {"Accept-Encoding", "deflate"}};
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  if (!language.empty()) headers.emplace_back("Accept-Language", language);
  std::string text = boost::json::serialize(body);
  // The threshold is inclusive: an 8192-byte body goes deflated, an 8191-byte one plain.
  // Content-Encoding is only added then.
  if (text.size() >= kDeflateFrom) {
    text = http::deflateBody(text);
    headers.emplace_back("Content-Encoding", "deflate");
  }
  return toAnswer(http::fetch("POST", trimmed(base) + "/api" + path, headers, text, timeout_));
}

CloudAnswer CloudClient::get(const std::string& base, const std::string& path, const std::string& token) const {
  std::vector<std::pair<std::string, std::string>> headers{{"Accept-Encoding", "deflate"}};
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  return toAnswer(http::fetch("GET", trimmed(base) + "/api" + path, headers, "", timeout_));
}

bool isAcceptableCloudUrl(const std::string& url) {
  std::string rest;
  if (url.starts_with("http://")) rest = url.substr(7);
  else if (url.starts_with("https://")) rest = url.substr(8);
  else return false;
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  return !rest.empty() && rest.size() < 256 && rest.find_first_of("/@?# \t\r\n") == std::string::npos;
}

}  // namespace vesklar::cloud
