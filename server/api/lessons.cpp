// Lessons: a recorded talk (audio) over the games of a `lesson` collection, with a timeline that says
// which game, move and drawings the board shows from each moment on. Readers of the collection play
// them and keep their place; its editors make and change them (multipart, the audio spooled to disk by
// the HTTP layer and stored in pieces), give one lesson to other users (to play, or to change too)
// without the collection, and may hand out a link that shows one lesson to anyone.
// Cloud only: a local server answers 403 cloud_session.

#include <boost/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "api/context.h"
#include "api/endpoint.h"
#include "api/moderation.h"
#include "db/sql_text.h"
#include "db/values.h"
#include "games/access.h"
#include "games/copy_in.h"
#include "games/node_json.h"
#include "games/tree_store.h"
#include "http/byte_range.h"
#include "http/multipart.h"
#include "security/crypto.h"

namespace vesklar::api {

namespace {

using boost::json::array;
using boost::json::object;
using games::Role;
using http::ApiError;

constexpr const char* kCloudSession = "cloud_session";
constexpr std::uint64_t kCoverMaxBytes = 2ull << 20;
constexpr std::uint64_t kAudioMaxBytes = 300ull << 20;
constexpr std::uint64_t kAudioPieceBytes = 1ull << 20;
// An open range ("bytes=N-") is answered with at most this much: players ask on for the rest.
constexpr std::uint64_t kOpenRangeBytes = 8ull << 20;
constexpr std::size_t kTimelineMaxEntries = 5000;
constexpr std::size_t kShapesMax = 64;
constexpr std::uint64_t kJsonMaxBytes = 2ull << 20;  // the form's text fields, a JSON body

// --- the lesson record ---------------------------------------------------------------------------

const std::string& lessonColumns() {
  static const std::string columns =
      "l.id::text, l.collection_id::text, l.slug, l.title, l.cover IS NOT NULL, l.audio_type, l.audio_bytes, "
      "l.timeline::text, " +
      db::isoTime("l.created_at") + ", " + db::isoTime("l.updated_at") +
      ", (SELECT to_json(c.uses)::text FROM collections c WHERE c.id = l.collection_id)";
  return columns;
}

object lessonJson(const db::Result& rows, int i) {
  return object{{"id", rows.text(i, 0)},
                {"collectionId", rows.text(i, 1)},
                {"slug", rows.text(i, 2)},
                {"title", rows.text(i, 3)},
                {"hasCover", rows.boolean(i, 4)},
                {"audioType", db::textOrNull(rows, i, 5)},
                {"audioBytes", rows.integer(i, 6)},
                {"timeline", boost::json::parse(rows.text(i, 7))},
                {"createdAt", rows.text(i, 8)},
                {"updatedAt", rows.text(i, 9)},
                {"collectionUses", boost::json::parse(rows.text(i, 10))}};
}

struct LessonAccess {
  std::string id;
  std::string collectionId;
  Role role = Role::Reader;
  // The caller's role on the lesson's collection; none when only the lesson was given to them.
  std::optional<Role> collectionRole;
};

// What a caller does with a lesson: play it, change it (editors of the collection and users given the
// lesson to change), or manage it (delete it, its link, who else has it: editors of the collection).
enum class LessonUse { Play, Edit, Manage };

// The lesson of the path and the caller's access: 404 lesson_not_found for an unknown id or a lesson the
// caller cannot see, 403 read_only for a use beyond their role.
LessonAccess requireLesson(Call& call, LessonUse use) {
  const std::string& id = call.req.params.at(0);
  if (!games::isId(id)) throw ApiError(404, "lesson_not_found");
  auto rows = call.conn.query(
      "SELECT l.collection_id::text, a.role FROM lessons l "
      "LEFT JOIN lesson_access a ON a.lesson_id = l.id AND a.user_id = $2::bigint WHERE l.id = $1::bigint",
      {id, call.user.id});
  if (rows.empty()) throw ApiError(404, "lesson_not_found");
  LessonAccess access{id, rows.text(0, 0), Role::Reader, std::nullopt};
  try {
    access.collectionRole = games::requireCollectionRole(call.conn, access.collectionId, call.user.id, Role::Reader);
  } catch (const ApiError& e) {
    if (e.status != 404) throw;
  }
  Role given = Role::Reader;
  const bool hasGrant = !rows.isNull(0, 1) && games::parseRole(rows.text(0, 1), given);
  if (!access.collectionRole && !hasGrant) throw ApiError(404, "lesson_not_found");
  access.role = std::max(access.collectionRole.value_or(Role::Reader), hasGrant ? given : Role::Reader);
  const bool allowed = use == LessonUse::Play   ? true
                       : use == LessonUse::Edit ? access.role >= Role::Editor
                                                : access.collectionRole.value_or(Role::Reader) >= Role::Editor;
  if (!allowed) throw ApiError(403, "read_only");
  return access;
}

// The caller's place in a lesson, from the two progress columns that follow lessonColumns().
boost::json::value progressJson(const db::Result& rows, int i) {
  if (rows.isNull(i, 11)) return nullptr;
  return object{{"position", rows.integer(i, 11)}, {"completed", rows.boolean(i, 12)}};
}

// A lesson as lists show it: without its timeline, with the caller's place.
object listedLesson(const db::Result& rows, int i) {
  object lesson = lessonJson(rows, i);
  lesson.erase("timeline");
  lesson["progress"] = progressJson(rows, i);
  return lesson;
}

// The games a timeline shows, by id, with their moves: for those who follow a lesson without access to
// its collection (a link, a lesson given alone).
object timelineGames(db::Connection& conn, const array& timeline) {
  object gamesById;
  for (const auto& entry : timeline) {
    const std::string gameId(entry.at("gameId").as_string());
    if (gamesById.contains(gameId)) continue;
    auto rows = conn.query(
        "SELECT white, black, coalesce(event, ''), coalesce(starting_fen, '') FROM games WHERE id = $1::bigint", {gameId});
    if (rows.empty()) continue;  // deleted since: the board stays where it was
    gamesById[gameId] = object{{"white", rows.text(0, 0)},
                               {"black", rows.text(0, 1)},
                               {"event", rows.text(0, 2)},
                               {"startingFen", rows.text(0, 3)},
                               {"nodes", games::nodesJson(games::loadTree(conn, gameId))}};
  }
  return gamesById;
}

object lessonAnswer(Call& call, const LessonAccess& access) {
  auto rows = call.conn.query("SELECT " + lessonColumns() +
                                  ", p.position_ms, p.completed FROM lessons l "
                                  "LEFT JOIN lesson_progress p ON p.lesson_id = l.id AND p.user_id = $2::bigint "
                                  "WHERE l.id = $1::bigint",
                              {access.id, call.user.id});
  object lesson = lessonJson(rows, 0);
  lesson["canEdit"] = access.role >= Role::Editor;
  lesson["canManage"] = access.collectionRole.value_or(Role::Reader) >= Role::Editor;
  // Without the collection the caller cannot read its games: the ones the timeline shows come along.
  if (!access.collectionRole) lesson["games"] = timelineGames(call.conn, lesson.at("timeline").as_array());
  lesson["progress"] = progressJson(rows, 0);
  return lesson;
}

// --- what an editor sends ------------------------------------------------------------------------

// The kind of a picture, by its first bytes; empty for anything else.
std::string pictureType(std::string_view head) {
  if (head.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (head.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP") return "image/webp";
  return {};
}

// The kind of a sound file, by its first bytes; empty for anything else.
std::string audioType(std::string_view head) {
  if (head.starts_with("ID3")) return "audio/mpeg";
  // An MPEG audio frame without tags: eleven set sync bits, then a version and layer that exist.
  if (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xff &&
      (static_cast<unsigned char>(head[1]) & 0xe0) == 0xe0 && (static_cast<unsigned char>(head[1]) & 0x06) != 0)
    return "audio/mpeg";
  if (head.starts_with("OggS")) return "audio/ogg";
  if (head.starts_with("fLaC")) return "audio/flac";
  if (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WAVE") return "audio/wav";
  if (head.starts_with("\x1a\x45\xdf\xa3")) return "audio/webm";
  if (head.size() >= 12 && head.substr(4, 4) == "ftyp") return "audio/mp4";
  return {};
}

std::string readHead(const std::string& path, const http::FormPart& part) {
  http::FormPart head = part;
  head.length = std::min<std::uint64_t>(part.length, 16);
  return http::readFormPart(path, head);
}

bool isSquare(const boost::json::value& v) {
  if (!v.is_string()) return false;
  const auto& s = v.as_string();
  return s.size() == 2 && s[0] >= 'a' && s[0] <= 'h' && s[1] >= '1' && s[1] <= '8';
}

bool isBrush(const boost::json::value* v) {
  if (!v) return true;
  static const std::vector<std::string> brushes = {"green", "red", "blue", "yellow"};
  return v->is_string() && std::find(brushes.begin(), brushes.end(), v->as_string()) != brushes.end();
}

// Drawings of one moment: [{orig, dest, brush?}] for arrows, [{orig, brush?}] for squares.
array shapes(const object& entry, std::string_view key, bool arrows) {
  array out;
  const auto* value = entry.if_contains(key);
  if (!value || value->is_null()) return out;
  if (!value->is_array() || value->as_array().size() > kShapesMax) throw ApiError(400, "invalid_timeline");
  for (const auto& shape : value->as_array()) {
    const auto* o = shape.if_object();
    if (!o || !o->if_contains("orig") || !isSquare(o->at("orig")) || !isBrush(o->if_contains("brush")) ||
        (arrows && (!o->if_contains("dest") || !isSquare(o->at("dest")))))
      throw ApiError(400, "invalid_timeline");
    object kept{{"orig", o->at("orig")}, {"brush", o->if_contains("brush") ? o->at("brush") : "green"}};
    if (arrows) kept["dest"] = o->at("dest");
    out.push_back(std::move(kept));
  }
  return out;
}

// The timeline as sent (a JSON array), checked and in time order: every moment names a game of the
// lesson's collection and, when it names a move, a move of that game. 400 invalid_timeline otherwise.
std::string readTimeline(db::Connection& conn, const std::string& collectionId, const std::string& text) {
  boost::system::error_code ec;
  auto parsed = boost::json::parse(text, ec);
  if (ec || !parsed.is_array() || parsed.as_array().size() > kTimelineMaxEntries)
    throw ApiError(400, "invalid_timeline");
  std::map<std::string, std::set<std::string>> nodesOf;  // game -> its node ids, read once
  array timeline;
  for (const auto& item : parsed.as_array()) {
    const auto* entry = item.if_object();
    if (!entry) throw ApiError(400, "invalid_timeline");
    const auto* at = entry->if_contains("atMs");
    if (!at || !at->is_int64() || at->as_int64() < 0) throw ApiError(400, "invalid_timeline");
    const auto gameId = entry->if_contains("gameId") ? db::idText(entry->at("gameId")) : std::nullopt;
    if (!gameId || !games::isId(*gameId)) throw ApiError(400, "invalid_timeline");
    if (!nodesOf.count(*gameId)) {
      if (conn.query("SELECT 1 FROM games WHERE id = $1::bigint AND collection_id = $2::bigint AND deleted_at IS NULL",
                     {*gameId, collectionId})
              .empty())
        throw ApiError(400, "invalid_timeline");
      auto& ids = nodesOf[*gameId];
      for (const auto& node : games::loadTree(conn, *gameId)) ids.insert(node.id);
    }
    boost::json::value nodeId = nullptr;
    if (const auto* node = entry->if_contains("nodeId"); node && !node->is_null()) {
      const auto id = db::idText(*node);
      if (!id || !nodesOf[*gameId].count(*id)) throw ApiError(400, "invalid_timeline");
      nodeId = *id;
    }
    timeline.push_back(object{{"atMs", at->as_int64()},
                              {"gameId", *gameId},
                              {"nodeId", nodeId},
                              {"arrows", shapes(*entry, "arrows", true)},
                              {"squares", shapes(*entry, "squares", false)}});
  }
  std::stable_sort(timeline.begin(), timeline.end(), [](const auto& a, const auto& b) {
    return a.as_object().at("atMs").as_int64() < b.as_object().at("atMs").as_int64();
  });
  return boost::json::serialize(timeline);
}

// A slug names a lesson in links and assignments: lower-case letters, digits and single hyphens.
std::string readSlug(const std::string& text) {
  static const std::regex pattern("^[a-z0-9]+(-[a-z0-9]+)*$");
  const std::string slug = db::trim(text);
  if (slug.size() > 80 || !std::regex_match(slug, pattern)) throw ApiError(400, "invalid_slug");
  return slug;
}

std::string readTitle(const std::string& text) {
  const std::string title = db::trim(text);
  if (title.empty() || db::codePoints(title) > 200) throw ApiError(400, "invalid_title");
  return title;
}

// What a form or JSON body carries; each member only when sent.
struct LessonForm {
  std::optional<std::string> collectionId, slug, title, timeline;
  std::optional<http::FormPart> cover, audio;
  std::string coverType, audioType;
};

// The form's fields, checked before anything is written: 415 for a cover or audio of no accepted kind,
// 413 over their sizes. A JSON body (PATCH of the timeline or the title) is read as well.
LessonForm readForm(Call& call) {
  LessonForm form;
  const std::string& path = call.req.bodyFile;
  const std::string contentType = call.req.header("content-type");
  if (contentType.starts_with("application/json")) {
    std::string text = call.req.body;
    if (!path.empty()) {
      if (std::filesystem::file_size(path) > kJsonMaxBytes) throw ApiError(413, "payload_too_large");
      std::ifstream in(path, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    boost::system::error_code ec;
    auto body = boost::json::parse(text, ec);
    if (ec || !body.is_object()) throw ApiError(400, "invalid_json");
    for (const char* key : {"slug", "title"}) {
      if (const auto* v = body.as_object().if_contains(key)) {
        if (!v->is_string()) throw ApiError(400, std::string("invalid_") + key);
        (std::string_view(key) == "slug" ? form.slug : form.title) = std::string(v->as_string());
      }
    }
    if (const auto* v = body.as_object().if_contains("collectionId")) form.collectionId = db::idText(*v).value_or("x");
    if (const auto* v = body.as_object().if_contains("timeline")) form.timeline = boost::json::serialize(*v);
    return form;
  }
  if (path.empty() || !contentType.starts_with("multipart/form-data")) throw ApiError(400, "invalid_form");
  auto field = [&](const char* name) -> std::optional<std::string> {
    const auto part = http::findFormPart(path, contentType, name);
    if (!part) return std::nullopt;
    if (part->length > kJsonMaxBytes) throw ApiError(413, "payload_too_large");
    return http::readFormPart(path, *part);
  };
  form.collectionId = field("collectionId");
  form.slug = field("slug");
  form.title = field("title");
  form.timeline = field("timeline");
  form.cover = http::findFormPart(path, contentType, "cover");
  if (form.cover && form.cover->length == 0) form.cover.reset();
  if (form.cover) {
    if (form.cover->length > kCoverMaxBytes) throw ApiError(413, "cover_too_large");
    form.coverType = pictureType(readHead(path, *form.cover));
    if (form.coverType.empty()) throw ApiError(415, "unsupported_media");
  }
  form.audio = http::findFormPart(path, contentType, "audio");
  if (form.audio && form.audio->length == 0) form.audio.reset();
  if (form.audio) {
    if (form.audio->length > kAudioMaxBytes) throw ApiError(413, "audio_too_large");
    form.audioType = audioType(readHead(path, *form.audio));
    if (form.audioType.empty()) throw ApiError(415, "unsupported_media");
  }
  return form;
}

// Writes what the form carries into the lesson (inside the caller's transaction).
void storeForm(Call& call, const std::string& lessonId, const std::string& collectionId, const LessonForm& form) {
  auto& conn = call.conn;
  if (form.slug || form.title || form.timeline) {
    try {
      conn.query(
          "UPDATE lessons SET slug = coalesce($2, slug), title = coalesce($3, title), "
          "timeline = coalesce($4::jsonb, timeline), updated_at = now() WHERE id = $1::bigint",
          {lessonId, form.slug ? db::Param(readSlug(*form.slug)) : std::nullopt,
           form.title ? db::Param(readTitle(*form.title)) : std::nullopt,
           form.timeline ? db::Param(readTimeline(conn, collectionId, *form.timeline)) : std::nullopt});
    } catch (const db::DbError& e) {
      if (e.isUniqueViolation()) throw ApiError(409, "slug_taken");
      throw;
    }
  }
  const std::string& path = call.req.bodyFile;
  if (form.cover)
    conn.query("UPDATE lessons SET cover = $2::bytea, cover_type = $3, updated_at = now() WHERE id = $1::bigint",
               {lessonId, games::byteaParam(http::readFormPart(path, *form.cover)), form.coverType});
  if (form.audio) {
    conn.query("DELETE FROM lesson_audio WHERE lesson_id = $1::bigint", {lessonId});
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(form.audio->offset));
    std::string piece;
    for (std::uint64_t done = 0, index = 0; done < form.audio->length; done += piece.size(), ++index) {
      piece.assign(std::min(kAudioPieceBytes, form.audio->length - done), '\0');
      if (!in.read(piece.data(), static_cast<std::streamsize>(piece.size()))) throw ApiError(400, "invalid_form");
      conn.query("INSERT INTO lesson_audio (lesson_id, piece, data) VALUES ($1::bigint, $2::integer, $3::bytea)",
                 {lessonId, std::to_string(index), games::byteaParam(piece)});
    }
    conn.query("UPDATE lessons SET audio_type = $2, audio_bytes = $3::bigint, updated_at = now() WHERE id = $1::bigint",
               {lessonId, form.audioType, std::to_string(form.audio->length)});
  }
}

// --- routes --------------------------------------------------------------------------------------

// GET /lessons without a collection: the lessons given to the caller one by one, newest gift first, with
// the role and who gave it. Lessons the caller reads through a collection are listed with it instead.
http::Response givenList(Call& call) {
  auto rows = call.conn.query("SELECT " + lessonColumns() +
                                  ", p.position_ms, p.completed, a.role, coalesce(g.username, '') FROM lesson_access a "
                                  "JOIN lessons l ON l.id = a.lesson_id "
                                  "LEFT JOIN users g ON g.id = a.granted_by "
                                  "LEFT JOIN lesson_progress p ON p.lesson_id = l.id AND p.user_id = a.user_id "
                                  "WHERE a.user_id = $1::bigint ORDER BY a.created_at DESC, l.id",
                              {call.user.id});
  array lessons;
  for (int i = 0; i < rows.rows(); ++i) {
    object lesson = listedLesson(rows, i);
    lesson["role"] = rows.text(i, 13);
    lesson["givenBy"] = rows.text(i, 14);
    lessons.push_back(std::move(lesson));
  }
  return http::Response::json(200, object{{"lessons", std::move(lessons)}, {"collectionId", nullptr}, {"canEdit", false}});
}

// GET /lessons?collectionId= (or collectionSyncId, the collection's id on every device).
http::Response list(Call& call) {
  if (!call.req.queryParam("collectionId") && !call.req.queryParam("collectionSyncId")) return givenList(call);
  std::string collectionId = call.req.queryParam("collectionId").value_or("");
  if (auto sync = call.req.queryParam("collectionSyncId"); sync && !sync->empty()) {
    static const std::regex uuid("^[0-9a-fA-F]{8}-([0-9a-fA-F]{4}-){3}[0-9a-fA-F]{12}$");
    if (!std::regex_match(*sync, uuid)) throw ApiError(404, "collection_not_found");
    auto rows = call.conn.query("SELECT id::text FROM collections WHERE sync_id = $1::uuid", {*sync});
    if (rows.empty()) throw ApiError(404, "collection_not_found");
    collectionId = rows.text(0, 0);
  }
  const Role role = games::requireCollectionRole(call.conn, collectionId, call.user.id, Role::Reader);
  auto rows = call.conn.query("SELECT " + lessonColumns() +
                                  ", p.position_ms, p.completed FROM lessons l "
                                  "LEFT JOIN lesson_progress p ON p.lesson_id = l.id AND p.user_id = $2::bigint "
                                  "WHERE l.collection_id = $1::bigint ORDER BY l.created_at, l.id",
                              {collectionId, call.user.id});
  array lessons;
  for (int i = 0; i < rows.rows(); ++i) lessons.push_back(listedLesson(rows, i));
  return http::Response::json(
      200, object{{"lessons", std::move(lessons)}, {"collectionId", collectionId}, {"canEdit", role >= Role::Editor}});
}

http::Response get(Call& call) { return http::Response::json(200, lessonAnswer(call, requireLesson(call, LessonUse::Play))); }

// POST /lessons (multipart: collectionId, slug, title, timeline?, cover?, audio?).
http::Response create(Call& call) {
  const LessonForm form = readForm(call);
  if (!form.collectionId || !games::isId(*form.collectionId)) throw ApiError(404, "collection_not_found");
  games::requireCollectionRole(call.conn, *form.collectionId, call.user.id, Role::Editor);
  if (call.conn.query("SELECT 1 FROM collections WHERE id = $1::bigint AND 'lesson' = ANY(uses)", {*form.collectionId})
          .empty())
    throw ApiError(400, "not_lesson_collection");
  if (!form.slug) throw ApiError(400, "invalid_slug");
  if (!form.title) throw ApiError(400, "invalid_title");
  const std::string slug = readSlug(*form.slug), title = readTitle(*form.title);
  std::string id;
  db::transaction(call.conn, [&] {
    try {
      id = call.conn
               .query("INSERT INTO lessons (collection_id, slug, title, created_by) "
                      "VALUES ($1::bigint, $2, $3, $4::bigint) RETURNING id::text",
                      {*form.collectionId, slug, title, call.user.id})
               .text(0, 0);
    } catch (const db::DbError& e) {
      if (e.isUniqueViolation()) throw ApiError(409, "slug_taken");
      throw;
    }
    storeForm(call, id, *form.collectionId, form);
  });
  return http::Response::json(201, lessonAnswer(call, LessonAccess{id, *form.collectionId, Role::Editor, Role::Editor}));
}

// PATCH /lessons/{id}: the members or parts sent replace the lesson's.
http::Response update(Call& call) {
  const LessonAccess access = requireLesson(call, LessonUse::Edit);
  const LessonForm form = readForm(call);
  if (form.collectionId && *form.collectionId != access.collectionId) throw ApiError(400, "invalid_form");
  db::transaction(call.conn, [&] { storeForm(call, access.id, access.collectionId, form); });
  return http::Response::json(200, lessonAnswer(call, access));
}

http::Response remove(Call& call) {
  const LessonAccess access = requireLesson(call, LessonUse::Manage);
  call.conn.query("DELETE FROM lessons WHERE id = $1::bigint", {access.id});
  return http::Response::noContent();
}

// PUT /lessons/{id}/progress {position, completed?}: where the user is, in milliseconds; once heard to
// the end a lesson stays completed unless the user says otherwise.
http::Response saveProgress(Call& call) {
  const LessonAccess access = requireLesson(call, LessonUse::Play);
  const object body = call.body();
  const auto* position = body.if_contains("position");
  if (!position || !position->is_int64() || position->as_int64() < 0 || position->as_int64() > 1'000'000'000'000)
    throw ApiError(400, "invalid_position");
  std::optional<std::string> completed;
  if (const auto* c = body.if_contains("completed")) {
    if (!c->is_bool()) throw ApiError(400, "invalid_flag");
    completed = c->as_bool() ? "true" : "false";
  }
  call.conn.query(
      "INSERT INTO lesson_progress (user_id, lesson_id, position_ms, completed) "
      "VALUES ($1::bigint, $2::bigint, $3::bigint, coalesce($4::boolean, false)) "
      "ON CONFLICT (user_id, lesson_id) DO UPDATE SET position_ms = EXCLUDED.position_ms, "
      "completed = coalesce($4::boolean, lesson_progress.completed), updated_at = now()",
      {call.user.id, access.id, std::to_string(position->as_int64()), completed});
  return http::Response::json(200, object{{"ok", true}});
}

// --- who else has a lesson --------------------------------------------------------------------------

array accessList(db::Connection& conn, const std::string& lessonId) {
  auto rows = conn.query(
      "SELECT u.id::text, u.username, u.display_name, a.role FROM lesson_access a JOIN users u ON u.id = a.user_id "
      "WHERE a.lesson_id = $1::bigint ORDER BY lower(u.username)",
      {lessonId});
  return jsonRows(rows, [](const db::Result& r, int i) {
    return object{{"userId", r.text(i, 0)},
                  {"username", r.text(i, 1)},
                  {"displayName", db::textOrNull(r, i, 2)},
                  {"role", r.text(i, 3)}};
  });
}

http::Response listAccess(Call& call) {
  const LessonAccess access = requireLesson(call, LessonUse::Manage);
  return http::Response::json(200, object{{"users", accessList(call.conn, access.id)}});
}

// POST /lessons/{id}/access {username, role}: `reader` plays the lesson, `editor` changes it too. The
// user is named by user name or email; giving it again changes the role.
http::Response grantAccess(Call& call) {
  const LessonAccess access = requireLesson(call, LessonUse::Manage);
  const object body = call.body();
  Role role = Role::Reader;
  const std::string roleText = optionalString(body, "role", "invalid_lesson_role").value_or("");
  if (!games::parseRole(roleText, role) || role == Role::Admin) throw ApiError(400, "invalid_lesson_role");
  const std::string username = db::trim(optionalString(body, "username", "user_not_found").value_or(""));
  auto found = call.conn.query(
      "SELECT id::text FROM users WHERE lower(username) = lower($1) OR lower(email) = lower($1) "
      "ORDER BY lower(username) = lower($1) DESC LIMIT 1",
      {username});
  if (username.empty() || found.empty()) throw ApiError(404, "user_not_found");
  const std::string target = found.text(0, 0);
  // Whoever blocked the caller does not exist for them.
  if (isBlocked(call.conn, target, call.user.id)) throw ApiError(404, "user_not_found");
  if (target == call.user.id) throw ApiError(400, "own_access");
  call.conn.query(
      "INSERT INTO lesson_access (lesson_id, user_id, role, granted_by) VALUES ($1::bigint, $2::bigint, $3, $4::bigint) "
      "ON CONFLICT (lesson_id, user_id) DO UPDATE SET role = EXCLUDED.role, granted_by = EXCLUDED.granted_by",
      {access.id, target, games::roleName(role), call.user.id});
  return http::Response::json(200, object{{"users", accessList(call.conn, access.id)}});
}

// DELETE /lessons/{id}/access/{username}: taking back what was not given changes nothing.
http::Response revokeAccess(Call& call) {
  const LessonAccess access = requireLesson(call, LessonUse::Manage);
  auto found = call.conn.query("SELECT id::text FROM users WHERE lower(username) = lower($1)", {call.req.params.at(1)});
  if (found.empty()) throw ApiError(404, "user_not_found");
  call.conn.query("DELETE FROM lesson_access WHERE lesson_id = $1::bigint AND user_id = $2::bigint",
                  {access.id, found.text(0, 0)});
  return http::Response::json(200, object{{"users", accessList(call.conn, access.id)}});
}

// --- media ---------------------------------------------------------------------------------------

http::Response cover(db::Connection& conn, const std::string& lessonId) {
  auto rows = conn.query("SELECT cover, cover_type FROM lessons WHERE id = $1::bigint AND cover IS NOT NULL", {lessonId});
  if (rows.empty()) throw ApiError(404, "not_found");
  http::Response res;
  res.contentType = rows.text(0, 1);
  res.body = rows.bytes(0, 0);
  res.headers.emplace_back("Cache-Control", "private, max-age=60");
  return res;
}

// The audio, or the part a `Range: bytes=…` header asks for (206; 416 outside the file).
http::Response audio(db::Connection& conn, const http::Request& req, const std::string& lessonId) {
  auto meta = conn.query("SELECT audio_type, audio_bytes FROM lessons WHERE id = $1::bigint AND audio_type IS NOT NULL",
                         {lessonId});
  if (meta.empty()) throw ApiError(404, "not_found");
  const std::uint64_t size = static_cast<std::uint64_t>(meta.integer(0, 1));
  const auto range = http::readByteRange(req.header("range"), size, kOpenRangeBytes);
  if (!range) return http::rangeNotSatisfiable(size, req.language);
  auto pieces = conn.query(
      "SELECT data FROM lesson_audio WHERE lesson_id = $1::bigint AND piece BETWEEN $2::integer AND $3::integer ORDER BY piece",
      {lessonId, std::to_string(range->first / kAudioPieceBytes), std::to_string(range->last / kAudioPieceBytes)});
  std::string bytes;
  for (int i = 0; i < pieces.rows(); ++i) bytes += pieces.bytes(i, 0);
  const std::uint64_t skip = range->first % kAudioPieceBytes;
  http::Response res;
  res.contentType = meta.text(0, 0);
  res.body = bytes.substr(std::min<std::uint64_t>(skip, bytes.size()), range->last - range->first + 1);
  http::describeRange(res, *range, size);
  res.headers.emplace_back("Cache-Control", "private, max-age=60");
  return res;
}

http::Response lessonCover(Call& call) { return cover(call.conn, requireLesson(call, LessonUse::Play).id); }
http::Response lessonAudio(Call& call) { return audio(call.conn, call.req, requireLesson(call, LessonUse::Play).id); }

// --- links ---------------------------------------------------------------------------------------

// POST /lessons/{id}/share: the lesson's link, made once.
http::Response shareCreate(Call& call) {
  const LessonAccess access = requireLesson(call, LessonUse::Manage);
  call.conn.query(
      "INSERT INTO lesson_shares (token, lesson_id, created_by) VALUES ($1, $2::bigint, $3::bigint) "
      "ON CONFLICT (lesson_id) DO NOTHING",
      {security::randomHex(16), access.id, call.user.id});
  const std::string token =
      call.conn.query("SELECT token FROM lesson_shares WHERE lesson_id = $1::bigint", {access.id}).text(0, 0);
  return http::Response::json(200, object{{"token", token}, {"path", "/shared/lesson/" + token}});
}

http::Response shareRemove(Call& call) {
  const LessonAccess access = requireLesson(call, LessonUse::Manage);
  call.conn.query("DELETE FROM lesson_shares WHERE lesson_id = $1::bigint", {access.id});
  return http::Response::noContent();
}

// The lesson of a link; 404 share_not_found for a link that is not (or no longer) given.
std::string sharedLessonId(db::Connection& conn, const http::Request& req) {
  const std::string& token = req.params.at(0);
  if (token.size() != 32 || token.find_first_not_of("0123456789abcdef") != std::string::npos)
    throw ApiError(404, "share_not_found");
  auto rows = conn.query("SELECT lesson_id::text FROM lesson_shares WHERE token = $1", {token});
  if (rows.empty()) throw ApiError(404, "share_not_found");
  return rows.text(0, 0);
}

object sharedLesson(db::Connection& conn, const std::string& lessonId) {
  return lessonJson(conn.query("SELECT " + lessonColumns() + " FROM lessons l WHERE l.id = $1::bigint", {lessonId}), 0);
}

// GET /shared/lesson/{token}: the lesson's record.
http::Response shared(Context& ctx, http::Request& req) {
  requireMode(ctx, server::Mode::Cloud, kCloudSession);
  auto conn = ctx.pool.acquire();
  return http::Response::json(200, sharedLesson(*conn, sharedLessonId(*conn, req)));
}

// GET /shared/lesson/{token}/data: the record with the games its timeline shows, so that someone
// without access to the collection follows it.
http::Response sharedData(Context& ctx, http::Request& req) {
  requireMode(ctx, server::Mode::Cloud, kCloudSession);
  auto conn = ctx.pool.acquire();
  object lesson = sharedLesson(*conn, sharedLessonId(*conn, req));
  object gamesById = timelineGames(*conn, lesson.at("timeline").as_array());
  return http::Response::json(200, object{{"lesson", std::move(lesson)}, {"games", std::move(gamesById)}});
}

http::Response sharedAudio(Context& ctx, http::Request& req) {
  requireMode(ctx, server::Mode::Cloud, kCloudSession);
  auto conn = ctx.pool.acquire();
  return audio(*conn, req, sharedLessonId(*conn, req));
}

}  // namespace

bool isLessonUpload(std::string_view method, std::string_view path) {
  if (method == "POST") return path == "/api/lessons";
  static const std::regex one("^/api/lessons/[^/]+$");
  return method == "PATCH" && std::regex_match(path.begin(), path.end(), one);
}

void registerLessonRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/lessons", cloudOnly(ctx, kCloudSession, list));
  router.add("POST", "/api/lessons", cloudOnly(ctx, kCloudSession, create));
  router.add("GET", "/api/lessons/{id}", cloudOnly(ctx, kCloudSession, get));
  router.add("PATCH", "/api/lessons/{id}", cloudOnly(ctx, kCloudSession, update));
  router.add("DELETE", "/api/lessons/{id}", cloudOnly(ctx, kCloudSession, remove));
  router.add("GET", "/api/lessons/{id}/audio", cloudOnly(ctx, kCloudSession, lessonAudio));
  router.add("GET", "/api/lessons/{id}/cover", cloudOnly(ctx, kCloudSession, lessonCover));
  router.add("PUT", "/api/lessons/{id}/progress", cloudOnly(ctx, kCloudSession, saveProgress));
  router.add("GET", "/api/lessons/{id}/access", cloudOnly(ctx, kCloudSession, listAccess));
  router.add("POST", "/api/lessons/{id}/access", cloudOnly(ctx, kCloudSession, grantAccess));
  router.add("DELETE", "/api/lessons/{id}/access/{username}", cloudOnly(ctx, kCloudSession, revokeAccess));
  router.add("POST", "/api/lessons/{id}/share", cloudOnly(ctx, kCloudSession, shareCreate));
  router.add("DELETE", "/api/lessons/{id}/share", cloudOnly(ctx, kCloudSession, shareRemove));
  router.add("GET", "/api/shared/lesson/{token}", endpoint(ctx, shared));
  router.add("GET", "/api/shared/lesson/{token}/data", endpoint(ctx, sharedData));
  router.add("GET", "/api/shared/lesson/{token}/audio", endpoint(ctx, sharedAudio));
}

}  // namespace vesklar::api
