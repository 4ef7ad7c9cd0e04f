// The game search (both modes): the game list's query over every collection the user reads, or the
// ones named, with a player's name by colour and dates. Rules in docs/collections.md.

#include "api/context.h"
#include "api/endpoint.h"
#include "games/game_list.h"

namespace vesklar::api {

namespace {

http::Response searchGames(Call& call) {
  const auto query = games::parseGameSearch(call.req);
  return http::Response::json(200, games::searchGames(call.conn, call.user.id, query));
}

}  // namespace

void registerSearchRoutes(http::Router& router, Context& ctx) {
  router.add("GET", "/api/search/games", signedIn(ctx, searchGames));
}

}  // namespace vesklar::api
