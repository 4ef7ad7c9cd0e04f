/*
 * Reads the search text, offset and limit of a list request into a ListPage, returning the numbers
 * as decimal text.
 */
#include "api/paging.h"

#include <charconv>

#include "db/values.h"

namespace vesklar::api {

namespace {

// An absent or empty parameter gives the fallback, which is not range-checked; otherwise the whole
// text must parse as a number in range, so "12x", or "-1" for offset, is 400 invalid_parameter.
std::string number(const http::Request& req, std::string_view name, long long low, long long high,
                   long long fallback) {
  const auto text = req.queryParam(name);
  if (!text || text->empty()) return std::to_string(fallback);
  long long value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size() || value < low || value > high)
    throw http::ApiError(400, "invalid_parameter");
  return std::to_string(value);
}

}  // namespace

ListPage readListPage(const http::Request& req, int defaultLimit) {
  ListPage page;
  page.q = db::trim(req.queryParam("q").value_or(""));
  // The 200 limit counts bytes of the trimmed text, not characters.
  if (page.q.size() > 200) throw http::ApiError(400, "invalid_parameter");
  page.offset = number(req, "offset", 0, 1000000000, 0);
  page.limit = number(req, "limit", 1, 200, defaultLimit);
  return page;
}

}  // namespace vesklar::api
