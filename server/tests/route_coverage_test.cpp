// Every endpoint the interface calls is answered by the server mode it is sent to. The interface's
// calls come from ui/core/api/endpoints.txt, which its own unit tests keep in step with its sources;
// the server's come from the routing table of each mode, built as the start-up code builds it.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "route_table.h"

namespace vesklar::test {
namespace {

// Endpoints the interface calls that no server answers yet, with the work that will build them, and
// the modes that lack them (`both`; `any` for a call whose server the interface picks at run time).
// Remove a line when its endpoint is built: the test fails while a listed endpoint is answered or no
// longer called, so this table only shrinks.
struct Unbuilt {
  const char* endpoint;
  const char* missing;
  const char* feature;
};
const std::vector<Unbuilt> kUnbuilt = {};

struct UiEndpoint {
  std::string method;  // "*": the caller picks it
  std::string path;    // "/games/{}/moves": {} for a value
  std::string target;  // local, cloud, both or any
};

std::vector<std::string> segmentsOf(const std::string& path) {
  std::vector<std::string> out;
  std::stringstream in(path.substr(1));
  for (std::string seg; std::getline(in, seg, '/');) out.push_back(seg);
  if (!path.empty() && path.back() == '/') out.emplace_back();
  return out;
}

bool isParam(const std::string& seg) { return seg.size() > 2 && seg.front() == '{' && seg.back() == '}'; }

struct ServerRoute {
  std::string method;
  std::vector<std::string> segments;  // without the leading "api"
  std::string text;
};

std::vector<ServerRoute> parseRoutes(const std::vector<std::string>& routes) {
  std::vector<ServerRoute> out;
  for (const auto& r : routes) {
    const auto space = r.find(' ');
    auto segments = segmentsOf(r.substr(space + 1));
    if (segments.empty() || segments.front() != "api") continue;
    segments.erase(segments.begin());
    out.push_back({r.substr(0, space), std::move(segments), r});
  }
  return out;
}

// A value from the interface lands only in a parameter; a fixed word also in a parameter.
bool matches(const ServerRoute& route, const std::string& method, const std::vector<std::string>& path) {
  if (method != "*" && route.method != method) return false;
  if (route.segments.size() != path.size()) return false;
  for (std::size_t i = 0; i < path.size(); ++i)
    if (!isParam(route.segments[i]) && route.segments[i] != path[i]) return false;
  return true;
}

// The route that answers, as the router picks it (the first match in the table), or a text saying
// why none does. A fixed word caught by an earlier parameter route never reaches its own handler.
struct Lookup {
  bool answered = false;
  std::string problem;
};
Lookup lookUp(const std::vector<ServerRoute>& routes, const std::string& method, const std::string& path) {
  const auto segments = segmentsOf(path);
  const ServerRoute* first = nullptr;
  for (const auto& route : routes) {
    if (!matches(route, method, segments)) continue;
    if (!first) {
      first = &route;
      continue;
    }
    if (route.method != first->method) continue;
    for (std::size_t i = 0; i < segments.size(); ++i)
      if (isParam(first->segments[i]) && !isParam(route.segments[i]))
        return {false, "shadowed: " + route.text + " comes after " + first->text};
  }
  return {first != nullptr, ""};
}

std::vector<UiEndpoint> interfaceEndpoints() {
  std::ifstream in(VESKLAR_SOURCE_DIR "/ui/core/api/endpoints.txt");
  std::vector<UiEndpoint> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    UiEndpoint e;
    fields >> e.method >> e.path >> e.target;
    out.push_back(e);
  }
  return out;
}

TEST(RouteCoverage, LookUpFollowsTheRouterOrder) {
  const auto routes = parseRoutes({"GET /api/things/{id}", "GET /api/things/admin", "POST /api/things/{id}/tags",
                                   "GET /api/other/admin", "GET /api/other/{id}", "DELETE /api/things/{id}"});
  struct Case {
    const char* method;
    const char* path;
    bool answered;
    bool shadowed;
  };
  const Case cases[] = {
      {"GET", "/things/{}", true, false},
      {"GET", "/things/admin", false, true},  // /things/{id} catches it first
      {"GET", "/other/admin", true, false},
      {"GET", "/other/{}", true, false},
      {"POST", "/things/{}/tags", true, false},
      {"POST", "/things/{}", false, false},  // the path is known, the method is not
      {"GET", "/things/{}/tags", false, false},
      {"GET", "/things", false, false},
      {"*", "/things/{}", true, false},
      {"PUT", "/other/{}", false, false},
  };
  for (const auto& c : cases) {
    const auto found = lookUp(routes, c.method, c.path);
    EXPECT_EQ(found.answered, c.answered) << c.method << " " << c.path;
    EXPECT_EQ(!found.problem.empty(), c.shadowed) << c.method << " " << c.path << ": " << found.problem;
  }
}

TEST(RouteCoverage, EveryEndpointTheInterfaceCallsIsAnsweredOrListedAsUnbuilt) {
  const auto local = parseRoutes(routesOf(server::Mode::Local));
  const auto cloud = parseRoutes(routesOf(server::Mode::Cloud));
  ASSERT_FALSE(local.empty());
  ASSERT_FALSE(cloud.empty());
  const auto endpoints = interfaceEndpoints();
  ASSERT_GT(endpoints.size(), 100u) << "ui/core/api/endpoints.txt is missing or cut short";

  std::map<std::string, std::string> unanswered;  // "METHOD /path" -> the modes that lack it
  for (const auto& e : endpoints) {
    ASSERT_TRUE(e.target == "local" || e.target == "cloud" || e.target == "both" || e.target == "any")
        << e.method << " " << e.path << " " << e.target;
    const auto inLocal = lookUp(local, e.method, e.path);
    const auto inCloud = lookUp(cloud, e.method, e.path);
    for (const auto* found : {&inLocal, &inCloud})
      EXPECT_TRUE(found->problem.empty()) << e.method << " " << e.path << ": " << found->problem;
    const bool needLocal = e.target == "local" || e.target == "both";
    const bool needCloud = e.target == "cloud" || e.target == "both";
    const bool lacksLocal = needLocal && !inLocal.answered;
    const bool lacksCloud = needCloud && !inCloud.answered;
    std::string missing = lacksLocal && lacksCloud ? "both" : lacksLocal ? "local" : lacksCloud ? "cloud" : "";
    if (e.target == "any" && !inLocal.answered && !inCloud.answered) missing = "any";
    if (!missing.empty()) unanswered[e.method + " " + e.path] = missing;
  }

  std::map<std::string, std::string> listed;
  for (const auto& u : kUnbuilt) {
    EXPECT_TRUE(listed.emplace(u.endpoint, u.missing).second) << u.endpoint << " is listed twice";
    EXPECT_STRNE(u.feature, "") << u.endpoint;
  }
  for (const auto& [endpoint, missing] : unanswered) {
    auto it = listed.find(endpoint);
    if (it == listed.end())
      ADD_FAILURE() << endpoint << ": the interface calls it and no server answers it (missing in " << missing
                    << "); build it, or list it in kUnbuilt with the work that will";
    else
      EXPECT_EQ(it->second, missing) << endpoint << ": listed as missing in " << it->second << ", is missing in "
                                     << missing;
  }
  for (const auto& [endpoint, missing] : listed)
    EXPECT_TRUE(unanswered.count(endpoint))
        << endpoint << " is answered now, or no longer called by the interface: remove it from kUnbuilt";
}

}  // namespace
}  // namespace vesklar::test
