// Help videos shared by link: a signed-in user gives one of the help centre's videos a title and gets a
// link that shows it to anyone. The videos themselves are files of the help media folder
// (--help-media), served by the HTTP layer. Cloud only: a local server answers 403 cloud_session.

#include <boost/json.hpp>

#include <array>
#include <filesystem>
#include <regex>

#include "api/context.h"
#include "api/endpoint.h"
#include "db/sql_text.h"
#include "db/values.h"
#include "http/message.h"
#include "security/crypto.h"

namespace vesklar::api {

namespace {

using boost::json::object;
using http::ApiError;

constexpr const char* kCloudSession = "cloud_session";
constexpr std::size_t kTitleChars = 200;

// A video of the help media folder: videos/<id>.webm, or a language's own videos/<lang>/<id>.webm.
// 404 video_not_found for any other id (and when the server has no help media).
std::string requireVideo(const Context& ctx, const std::string& id) {
  static const std::regex pattern("^[a-z0-9]+(-[a-z0-9]+)*$");
  if (id.size() > 80 || !std::regex_match(id, pattern) || ctx.options.helpMedia.empty())
    throw ApiError(404, "video_not_found");
  const std::filesystem::path videos = std::filesystem::path(ctx.options.helpMedia) / "videos";
  std::error_code ec;
  if (std::filesystem::is_regular_file(videos / (id + ".webm"), ec)) return id;
  for (const char* lang : {"ca", "es", "en", "ru", "eu", "pt", "zh", "ar"})
    if (std::filesystem::is_regular_file(videos / lang / (id + ".webm"), ec)) return id;
  throw ApiError(404, "video_not_found");
}

// POST /help-videos/{id}/share {title}: the caller's link to the video, made once and retitled after.
http::Response shareCreate(Call& call) {
  const std::string videoId = requireVideo(call.ctx, call.req.params.at(0));
  const object body = call.body();
  const std::string title = db::trim(optionalString(body, "title", "invalid_title").value_or(""));
  if (title.empty() || db::codePoints(title) > kTitleChars) throw ApiError(400, "invalid_title");
  auto rows = call.conn.query(
      "INSERT INTO help_video_shares (token, video_id, title, created_by) VALUES ($1, $2, $3, $4::bigint) "
      "ON CONFLICT (created_by, video_id) DO UPDATE SET title = EXCLUDED.title RETURNING token",
      {security::randomHex(16), videoId, title, call.user.id});
  const std::string token = rows.text(0, 0);
  return http::Response::json(
      200, object{{"token", token}, {"path", "/shared/video/" + token}, {"videoId", videoId}, {"title", title}});
}

// DELETE /help-videos/{id}/share: the caller's link stops working (nothing to take back: 204 too).
http::Response shareRemove(Call& call) {
  call.conn.query("DELETE FROM help_video_shares WHERE created_by = $1::bigint AND video_id = $2",
                  {call.user.id, call.req.params.at(0)});
  return http::Response::noContent();
}

// GET /shared/video/{token}: the video a link shows, for anyone.
http::Response shared(Context& ctx, http::Request& req) {
  requireMode(ctx, server::Mode::Cloud, kCloudSession);
  const std::string& token = req.params.at(0);
  if (token.size() != 32 || token.find_first_not_of("0123456789abcdef") != std::string::npos)
    throw ApiError(404, "share_not_found");
  auto conn = ctx.pool.acquire();
  const std::string sql = "SELECT video_id, title, " + db::isoTime("created_at") + " FROM help_video_shares WHERE token = $1";
  auto rows = conn->query(sql, {token});
  if (rows.empty()) throw ApiError(404, "share_not_found");
  return http::Response::json(
      200, object{{"videoId", rows.text(0, 0)}, {"title", rows.text(0, 1)}, {"createdAt", rows.text(0, 2)}});
}

}  // namespace

void registerHelpRoutes(http::Router& router, Context& ctx) {
  router.add("POST", "/api/help-videos/{id}/share", cloudOnly(ctx, kCloudSession, shareCreate));
  router.add("DELETE", "/api/help-videos/{id}/share", cloudOnly(ctx, kCloudSession, shareRemove));
  router.add("GET", "/api/shared/video/{token}", endpoint(ctx, shared));
}

}  // namespace vesklar::api
