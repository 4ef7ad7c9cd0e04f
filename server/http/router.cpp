/*
 * Matches requests against registered path patterns and turns failures into JSON errors in the
 * client's language. Error texts come from per-language JSON catalogues, parsed once on first use.
 * errorText, errorResponse, isKnownLanguage and languageFromHeader all read that one table, with
 * "ca" as the fallback. dispatch tries the routes in the order they were added and fills
 * Request::params from "{name}" segments. Routes whose path fits but whose method does not supply
 * the Allow header of a 405, and exceptions that escape a handler become 4xx or 5xx answers.
 */
#include "http/router.h"

#include <boost/json.hpp>

#include <cstdio>
#include <map>
#include <string_view>

#include "db/connection.h"

namespace vesklar::http {

// Generated from data/i18n/errors/*.json at configure time.
extern const std::pair<const char*, const char*> kErrorCatalogues[];
extern const std::size_t kErrorCataloguesCount;

namespace {

// Starts at index 1 to skip the leading '/', so the caller must pass an absolute path.
// "/api/games/" gives "api", "games" and a final empty segment. "/" gives one empty segment. A
// pattern with a trailing slash therefore only matches paths that also end in '/'.
std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> out;
  std::size_t pos = 1;
  while (pos <= path.size()) {
    auto next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    out.emplace_back(path.substr(pos, next - pos));
    pos = next + 1;
  }
  return out;
}

using Catalogue = std::map<std::string, std::string, std::less<>>;

// A function-local static, so the catalogues are parsed once, on first call, with thread-safe
// initialisation. Values that are not strings are skipped. If a language appears twice, emplace
// keeps the first catalogue.
const std::map<std::string, Catalogue, std::less<>>& catalogues() {
  static const auto all = [] {
    std::map<std::string, Catalogue, std::less<>> out;
    for (std::size_t i = 0; i < kErrorCataloguesCount; ++i) {
      Catalogue texts;
      const auto parsed = boost::json::parse(kErrorCatalogues[i].second);
      for (const auto& [code, text] : parsed.as_object())
        if (text.is_string()) texts.emplace(code, text.as_string());
      out.emplace(kErrorCatalogues[i].first, std::move(texts));
    }
    return out;
  }();
  return all;
}

}  // namespace

bool isKnownLanguage(std::string_view language) { return catalogues().count(language) > 0; }

// Tries the requested language, then "ca". If neither catalogue has the code, the code itself is
// the text. For example, "not_found" asked for in an unknown language, and absent from "ca", comes
// back as "not_found".
std::string errorText(std::string_view code, std::string_view language) {
  for (std::string_view lang : {language, std::string_view("ca")}) {
    auto catalogue = catalogues().find(lang);
    if (catalogue == catalogues().end()) continue;
    auto text = catalogue->second.find(code);
    if (text != catalogue->second.end()) return text->second;
  }
  return std::string(code);
}

Response errorResponse(int status, std::string_view code, std::string_view language) {
  return Response::json(status, boost::json::object{{"error", errorText(code, language)}, {"code", code}});
}

// Each comma-separated entry is cut at ';', loses its leading spaces and is reduced to its
// lowercased primary subtag. For "en-GB;q=0.9, es", "en" is tried first, then "es". The first
// subtag with a catalogue wins.
std::string languageFromHeader(std::string_view header) {
  // Entries in the order given; weights are rarely out of order in practice and are ignored.
  std::size_t pos = 0;
  while (pos < header.size()) {
    auto comma = header.find(',', pos);
    if (comma == std::string_view::npos) comma = header.size();
    std::string_view entry = header.substr(pos, comma - pos);
    entry = entry.substr(0, entry.find(';'));
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    std::string primary;
    for (char c : entry.substr(0, entry.find('-'))) primary.push_back(static_cast<char>(std::tolower(c)));
    if (isKnownLanguage(primary)) return primary;
    pos = comma + 1;
  }
  return "ca";
}

void Router::add(std::string method, std::string pattern, Handler handler) {
  // The raw pattern is kept next to its segments only so that routes() can list it.
  routes_.push_back({std::move(method), splitPath(pattern), pattern, std::move(handler)});
}

std::vector<std::string> Router::routes() const {
  std::vector<std::string> out;
  for (const auto& r : routes_) out.push_back(r.method + " " + r.pattern);
  return out;
}

Response Router::dispatch(Request& req) const {
  // A request target that is no absolute path ("api/health", "*") names no route: read as one, its
  // first character would be dropped.
  if (!req.path.starts_with('/')) return errorResponse(404, "not_found", req.language);
  const auto segments = splitPath(req.path);
  std::string allowed;
  for (const auto& route : routes_) {
    // Segment counts must match exactly, so a pattern never matches a longer or shorter path.
    if (route.segments.size() != segments.size()) continue;
    std::vector<std::string> params;
    bool match = true;
    for (std::size_t i = 0; i < segments.size() && match; ++i) {
      const auto& want = route.segments[i];
      // Only "{x}" with at least one character inside is a parameter; a literal "{}" must match as
      // written. Parameter values are percent-decoded; literal segments are compared raw.
      if (want.size() > 2 && want.front() == '{' && want.back() == '}')
        params.push_back(percentDecode(segments[i]));
      else
        match = want == segments[i];
    }
    if (!match) continue;
    // The path fits but the method does not. The method is remembered for the Allow header, and
    // the search goes on in case a later route has the right method.
    if (route.method != req.method) {
      if (allowed.find(route.method) == std::string::npos)
        allowed += (allowed.empty() ? "" : ", ") + route.method;
      continue;
    }
    req.params = std::move(params);
    try {
      return route.handler(req);
    } catch (const ApiError& e) {
      return errorResponse(e.status, e.code, req.language);
    } catch (const db::DbError& e) {
      std::fprintf(stderr, "vesklar-server: %s %s: database: %s\n", req.method.c_str(), req.path.c_str(), e.what());
      // A lost connection is the database being away; anything else is our own fault.
      const bool unavailable = e.sqlState.empty() || e.sqlState.starts_with("08") || e.sqlState.starts_with("57P");
      return errorResponse(unavailable ? 503 : 500, unavailable ? "database_unavailable" : "internal_error",
                           req.language);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vesklar-server: %s %s: %s\n", req.method.c_str(), req.path.c_str(), e.what());
      return errorResponse(500, "internal_error", req.language);
    }
  }
  if (!allowed.empty()) {
    Response res = errorResponse(405, "method_not_allowed", req.language);
    res.headers.emplace_back("Allow", allowed);
    return res;
  }
  return errorResponse(404, "not_found", req.language);
}

}  // namespace vesklar::http
