// The names of the player index (cloud). Per user: their own spellings of a player (aliases), and
// merging one player into another, which counts the other's games as this one's for the caller and
// may write this player's name into those games where the caller may edit them (an earlier version is
// kept first). System administrators: the entries that may be one person, and merging entries or
// spellings for everyone.

#include <boost/json.hpp>

#include <set>

#include "api/administrators.h"
#include "api/body_readers.h"
#include "api/context.h"
#include "api/endpoint.h"
#include "db/sql_text.h"
#include "db/values.h"
#include "games/access.h"
#include "games/game_copy.h"
#include "games/game_record.h"
#include "games/tree_store.h"
#include "games/versions.h"
#include "players/entries.h"
#include "players/fide_list.h"
#include "players/player_index.h"

namespace vesklar::api {

namespace json = boost::json;
using http::ApiError;

namespace {

constexpr std::size_t kMaxNameChars = 200;
constexpr std::size_t kMaxMergeSources = 50;
constexpr int kMaxDuplicateGroups = 200;

// A player's name as sent: trimmed, 1 to 200 characters with a letter or digit.
std::string nameMember(const json::object& body, std::string_view key) {
  const auto text = textMember(body, key, kMaxNameChars, "invalid_player_name");
  if (!text || text->empty() || players::foldedName(*text).empty()) throw ApiError(400, "invalid_player_name");
  return *text;
}

std::string addAliasRow(db::Connection& conn, const std::string& userId, const std::string& entry, const std::string& alias) {
  const std::string folded = players::foldedName(alias);
  conn.query(
      "INSERT INTO player_aliases (user_id, player_id, alias, folded) VALUES ($1::bigint, $2::bigint, $3, $4) "
      "ON CONFLICT (user_id, player_id, folded) DO NOTHING",
      {userId, entry, alias, folded});
  return conn.query("SELECT id FROM player_aliases WHERE user_id = $1::bigint AND player_id = $2::bigint AND folded = $3",
                    {userId, entry, folded})
      .text(0, 0);
}

http::Response addAlias(Call& call) {
  const std::string entry = players::requireEntry(call.conn, call.req.params.at(0));
  const std::string alias = nameMember(call.body(), "alias");
  const std::string id = addAliasRow(call.conn, call.user.id, entry, alias);
  return http::Response::json(201, json::object{{"id", id}, {"playerId", entry}, {"alias", alias}});
}

http::Response removeAlias(Call& call) {
  const std::string id = players::entryIdText(call.req.params.at(0));
  const db::Result gone = call.conn.query(
      "DELETE FROM player_aliases WHERE id = $1::bigint AND user_id = $2::bigint RETURNING id", {id, call.user.id});
  if (gone.empty()) throw ApiError(404, "alias_not_found");
  return http::Response::noContent();
}

// The source's games count as the target's for the caller (an alias of the source's name), and with
// `rewriteNames` (the default) the source's games the caller may edit get the target's name and FIDE
// id, each keeping its earlier version; games of collections the caller only reads are `skipped`.
http::Response mergeForMe(Call& call) {
  players::catchUp(call.conn);
  const std::string target = players::requireEntry(call.conn, call.req.params.at(0));
  const auto body = call.body();
  const std::string source = players::requireEntry(call.conn, idMember(body, "sourceId", "invalid_parameter"));
  bool rewrite = true;
  if (const auto* flag = body.if_contains("rewriteNames"); flag && !flag->is_null()) {
    if (!flag->is_bool()) throw ApiError(400, "invalid_flag");
    rewrite = flag->as_bool();
  }
  if (source == target) throw ApiError(400, "same_player");
  const db::Result names = call.conn.query(
      "SELECT t.name, t.fide_id::text, s.name FROM player_index t, player_index s WHERE t.id = $1::bigint AND s.id = $2::bigint",
      {target, source});
  const std::string targetName = names.text(0, 0), sourceName = names.text(0, 2);
  const db::Param targetFide = names.optText(0, 1);
  long long rewritten = 0, skipped = 0;
  const std::string aliasId = db::transaction(call.conn, [&] {
    const std::string alias = addAliasRow(call.conn, call.user.id, target, sourceName);
    if (!rewrite) return alias;
    // Only the source's own games: those of the caller's other aliases are not this merge's.
    const db::Result games = call.conn.query(
        "SELECT g.id, g.collection_id, pg.white_id = $1::bigint, pg.black_id = $1::bigint FROM player_games pg "
        "JOIN games g ON g.id = pg.game_id JOIN collections c ON c.id = g.collection_id "
        "WHERE (pg.white_id = $1::bigint OR pg.black_id = $1::bigint) AND g.deleted_at IS NULL "
        "AND g.collection_id IN (SELECT readable_collections($2::bigint)) ORDER BY g.id",
        {source, call.user.id});
    std::map<std::string, bool> editable;
    for (int i = 0; i < games.rows(); ++i) {
      const std::string gameId = games.text(i, 0), collection = games.text(i, 1);
      auto known = editable.find(collection);
      if (known == editable.end()) {
        bool may = true;
        try {
          games::requireCollectionRole(call.conn, collection, call.user.id, games::Role::Editor);
        } catch (const ApiError&) {
          may = false;
        }
        known = editable.emplace(collection, may).first;
      }
      if (!known->second) {
        ++skipped;
        continue;
      }
      const auto locked = games::lockGame(call.conn, gameId);
      games::keepVersion(call.conn, gameId, call.user.id, games::VersionKind::Daily, &locked);
      for (const auto& [column, fideColumn, asSide] : {std::tuple{"white", "white_fide_id", 2}, std::tuple{"black", "black_fide_id", 3}}) {
        if (!games.boolean(i, asSide)) continue;
        call.conn.query(std::string("UPDATE games SET ") + column + " = $2, " + fideColumn +
                            " = $3, updated_at = now() WHERE id = $1::bigint",
                        {gameId, targetName, targetFide});
      }
      call.conn.query("UPDATE games SET content_hash = $2 WHERE id = $1::bigint",
                      {gameId, games::contentHash(games::loadHeaders(call.conn, gameId), locked.nodes)});
      ++rewritten;
    }
    return alias;
  });
  return http::Response::json(200, json::object{{"targetId", target},
                                                {"sourceId", source},
                                                {"aliasId", aliasId},
                                                {"rewritten", rewritten},
                                                {"skipped", skipped}});
}

// Moves every spelling, game and alias of the sources to the target; the sources stay as pointers to
// it, so names that fold like theirs keep coming to the target.
void mergeEntries(db::Connection& conn, const std::string& target, const std::vector<std::string>& sources) {
  const std::string list = db::arrayLiteral(sources);
  conn.query("UPDATE player_spellings SET player_id = $1::bigint WHERE player_id = ANY($2::bigint[])", {target, list});
  conn.query("UPDATE player_games SET white_id = $1::bigint WHERE white_id = ANY($2::bigint[])", {target, list});
  conn.query("UPDATE player_games SET black_id = $1::bigint WHERE black_id = ANY($2::bigint[])", {target, list});
  conn.query(
      "DELETE FROM player_aliases a WHERE a.player_id = ANY($2::bigint[]) AND EXISTS (SELECT 1 FROM player_aliases b "
      "WHERE b.user_id = a.user_id AND b.player_id = $1::bigint AND b.folded = a.folded)",
      {target, list});
  conn.query("UPDATE player_aliases SET player_id = $1::bigint WHERE player_id = ANY($2::bigint[])", {target, list});
  conn.query(
      "UPDATE player_index SET merged_into = $1::bigint WHERE id = ANY($2::bigint[]) OR merged_into = ANY($2::bigint[])",
      {target, list});
}

void requireAdmin(Call& call) {
  if (!isSystemAdmin(call.conn, call.user.id)) throw ApiError(403, "system_admin_required");
}

// Entries that may be one person: the same words in another order, or the same first word and the
// same initials ("Carlsen, M." and "Carlsen, Magnus"), never two different FIDE players. `q` keeps the
// groups with a name that has its words.
http::Response duplicates(Call& call) {
  requireAdmin(call);
  players::catchUp(call.conn);
  db::Param patterns;
  if (auto q = call.req.queryParam("q"); q && !db::trim(*q).empty()) {
    json::array words;
    const std::string folded = players::foldedName(*q);  // " w1 w2"
    for (std::size_t start = 1; start < folded.size();) {
      std::size_t end = folded.find(' ', start);
      if (end == std::string::npos) end = folded.size();
      words.push_back(json::value("% " + folded.substr(start, end - start) + "%"));
      start = end + 1;
    }
    if (words.empty() || db::codePoints(*q) > kMaxNameChars) throw ApiError(400, "invalid_parameter");
    patterns = json::serialize(words);
  }
  // Groups are looked for around the entries that are no FIDE player and have games.
  const db::Result rows = call.conn.query(
      "WITH seeds AS (SELECT i.words_key, i.initials_key FROM player_index i WHERE i.fide_id IS NULL "
      "  AND i.merged_into IS NULL AND EXISTS (SELECT 1 FROM player_games pg WHERE pg.white_id = i.id OR pg.black_id = i.id)), "
      "keyed AS (SELECT id, name, fide_id, folded, 'w:' || words_key AS k FROM player_index "
      "  WHERE merged_into IS NULL AND words_key IN (SELECT words_key FROM seeds) "
      "  UNION ALL SELECT id, name, fide_id, folded, 'i:' || initials_key FROM player_index "
      "  WHERE merged_into IS NULL AND initials_key IN (SELECT initials_key FROM seeds)), "
      "counted AS (SELECT k.*, (SELECT count(*) FROM player_games pg WHERE pg.white_id = k.id OR pg.black_id = k.id) AS games "
      "  FROM keyed k), "
      "used AS (SELECT * FROM counted WHERE games > 0 OR fide_id IS NOT NULL), "
      "kept AS (SELECT k FROM used GROUP BY k HAVING count(*) > 1 AND count(fide_id) <= 1 "
      "  AND ($1::jsonb IS NULL OR bool_or(folded LIKE ALL (SELECT jsonb_array_elements_text($1::jsonb)))) "
      "  ORDER BY k LIMIT $2::int) "
      "SELECT u.k, u.id, u.name, u.fide_id, u.games FROM used u JOIN kept USING (k) "
      "ORDER BY u.k, u.fide_id NULLS LAST, u.games DESC, u.id",
      {patterns, std::to_string(kMaxDuplicateGroups)});
  json::array groups;
  std::string current;
  for (int i = 0; i < rows.rows(); ++i) {
    if (rows.text(i, 0) != current) {
      current = rows.text(i, 0);
      groups.push_back(json::object{{"key", current.substr(2)}, {"players", json::array{}}});
    }
    groups.back().as_object()["players"].as_array().push_back(json::object{
        {"id", rows.text(i, 1)}, {"name", rows.text(i, 2)}, {"fideId", db::integerOrNull(rows, i, 3)}, {"games", rows.integer(i, 4)}});
  }
  return http::Response::json(200, json::object{{"groups", std::move(groups)}});
}

// Administrators: the sources become the target for everyone; `name`, when given, is the target's
// shown name.
http::Response mergeIndexEntries(Call& call) {
  requireAdmin(call);
  players::catchUp(call.conn);
  const auto body = call.body();
  const std::string target = players::requireEntry(call.conn, idMember(body, "targetId", "invalid_parameter"));
  const auto sourceIds = idList(body, "sourceIds", "invalid_parameter");
  if (sourceIds.empty() || sourceIds.size() > kMaxMergeSources) throw ApiError(400, "invalid_parameter");
  std::optional<std::string> name;
  if (body.contains("name") && !body.at("name").is_null()) name = nameMember(body, "name");
  std::vector<std::string> sources;
  for (const auto& id : sourceIds) {
    const std::string entry = players::requireEntry(call.conn, id);
    if (entry == target) throw ApiError(400, "same_player");
    if (std::find(sources.begin(), sources.end(), entry) == sources.end()) sources.push_back(entry);
  }
  db::transaction(call.conn, [&] {
    mergeEntries(call.conn, target, sources);
    if (name) call.conn.query("UPDATE player_index SET name = $2 WHERE id = $1::bigint", {target, *name});
  });
  return http::Response::json(200, json::object{{"targetId", target}, {"merged", sources.size()}});
}

// Administrators: the entries of the given spellings go into the entry of `target` (a spelling, or a
// name that folds to one entry).
http::Response mergeNames(Call& call) {
  requireAdmin(call);
  players::catchUp(call.conn);
  const auto body = call.body();
  const std::string targetName = nameMember(body, "target");
  const json::value* list = body.if_contains("names");
  if (!list || !list->is_array() || list->as_array().empty() || list->as_array().size() > kMaxMergeSources)
    throw ApiError(400, "invalid_parameter");
  auto entryOf = [&](const std::string& name) -> std::optional<std::string> {
    const db::Result exact = call.conn.query("SELECT DISTINCT player_id FROM player_spellings WHERE name = $1 LIMIT 2", {name});
    if (exact.rows() == 1) return exact.text(0, 0);
    const db::Result folded = call.conn.query(
        "SELECT id FROM player_index WHERE folded = $1 AND merged_into IS NULL LIMIT 2", {players::foldedName(name)});
    if (folded.rows() == 1) return folded.text(0, 0);
    return std::nullopt;
  };
  const auto target = entryOf(targetName);
  if (!target) throw ApiError(404, "player_not_found");
  std::vector<std::string> sources;
  for (const auto& n : list->as_array()) {
    if (!n.is_string()) throw ApiError(400, "invalid_player_name");
    const std::string name = db::trim(std::string(n.as_string()));
    if (name.empty() || db::codePoints(name) > kMaxNameChars) throw ApiError(400, "invalid_player_name");
    const auto entry = entryOf(name);
    if (!entry) throw ApiError(404, "player_not_found");
    if (*entry != *target && std::find(sources.begin(), sources.end(), *entry) == sources.end()) sources.push_back(*entry);
  }
  if (sources.empty()) throw ApiError(400, "same_player");
  db::transaction(call.conn, [&] { mergeEntries(call.conn, *target, sources); });
  return http::Response::json(200, json::object{{"targetId", *target}, {"merged", sources.size()}});
}

}  // namespace

void registerPlayerNameRoutes(http::Router& router, Context& ctx) {
  const char* local = "cloud_session";
  router.add("GET", "/api/players/index/duplicates", cloudOnly(ctx, local, duplicates));
  router.add("POST", "/api/players/index/merge", cloudOnly(ctx, local, mergeIndexEntries));
  router.add("POST", "/api/players/merge-names", cloudOnly(ctx, local, mergeNames));
  router.add("DELETE", "/api/players/aliases/{id}", cloudOnly(ctx, local, removeAlias));
  router.add("POST", "/api/players/{id}/aliases", cloudOnly(ctx, local, addAlias));
  router.add("POST", "/api/players/{id}/merge", cloudOnly(ctx, local, mergeForMe));
}

}  // namespace vesklar::api
