#include "cloud/client.h"

#include "http/client.h"

namespace vesklar::cloud {

namespace {

CloudAnswer toAnswer(const http::ClientResponse& res) {
  CloudAnswer answer{res.status, nullptr};
  boost::system::error_code ec;
  auto value = boost::json::parse(res.body, ec);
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
  std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  if (!language.empty()) headers.emplace_back("Accept-Language", language);
  return toAnswer(http::fetch("POST", trimmed(base) + "/api" + path, headers, boost::json::serialize(body), timeout_));
}

CloudAnswer CloudClient::get(const std::string& base, const std::string& path, const std::string& token) const {
  std::vector<std::pair<std::string, std::string>> headers;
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
