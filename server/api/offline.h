#pragma once

// The writes a client may queue offline and send again: their route wrapper, the transaction their
// handlers run in, and the offline family's routes (api/offline.cpp).

#include <libpq-fe.h>

#include <utility>

#include "api/endpoint.h"

namespace vesklar::api {

// What a write names, for the recycle-bin check of a replay.
enum class EditSubject {
  Game,         // the game of the first path parameter
  ListedGames,  // the body's gameIds in the collection of the first path parameter
};

// A signed-in write that takes an edit id (X-Client-Edit-Id, 16 to 64 of [A-Za-z0-9_-], else 400
// invalid_edit_id): a known id answers its kept status and body before any other check; a new one is
// kept in the write's transaction with its answer, and a refused write keeps none. With
// X-Offline-Replay: 1 a write naming a game in the recycle bin answers 409 game_deleted. With either
// header the whole handler is one transaction.
http::Handler clientEdit(Context& ctx, CallFn fn, EditSubject subject = EditSubject::Game);

// The transaction of such a handler's work: its own, or, inside the one clientEdit opened, that one
// (which commits or rolls back the whole write, the edit id with it).
template <class Fn>
auto editTransaction(db::Connection& conn, Fn&& fn) {
  if (PQtransactionStatus(conn.raw()) != PQTRANS_IDLE) return fn();
  return db::transaction(conn, std::forward<Fn>(fn));
}

void registerOfflineRoutes(http::Router& router, Context& ctx);

}  // namespace vesklar::api
