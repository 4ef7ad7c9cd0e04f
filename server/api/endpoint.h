#pragma once

// What every endpoint function uses: its binding to the context, who is asking, and the readers of
// JSON bodies.

#include <boost/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "api/context.h"
#include "api/identity.h"
#include "db/connection.h"
#include "http/message.h"
#include "http/router.h"

namespace vesklar::api {

// Binds an endpoint function to the context for the router table.
using EndpointFn = http::Response (*)(Context&, http::Request&);
inline http::Handler endpoint(Context& ctx, EndpointFn fn) {
  return [&ctx, fn](http::Request& req) { return fn(ctx, req); };
}

// A query's rows as a JSON array, each row written by rowJson(rows, i): the answer of every list endpoint.
template <class RowJson>
boost::json::array jsonRows(const db::Result& rows, RowJson rowJson) {
  boost::json::array out;
  out.reserve(static_cast<std::size_t>(rows.rows()));
  for (int i = 0; i < rows.rows(); ++i) out.push_back(rowJson(rows, i));
  return out;
}

// The body as a JSON object; 400 invalid_json otherwise.
boost::json::object parseBody(const http::Request& req);
// A member that must be a string when present: nothing when absent or null, 400 `code` otherwise.
std::optional<std::string> optionalString(const boost::json::object& body, std::string_view key,
                                          const char* code = "invalid");
// A text or integer member as text; "" otherwise.
std::string jsonText(const boost::json::object& obj, std::string_view key);

}  // namespace vesklar::api
