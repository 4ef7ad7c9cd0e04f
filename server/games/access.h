#pragma once

// Who may do what with a collection and the games in it. The owner and system administrators are admin
// (a downloaded copy's owner has the cloud's role: games/role_sql.h); others have their highest role of
// the view collection_roles (given directly, through a coaching relation or through a group they belong
// to). A collection the caller has no role on does not exist for them (404), so ids reveal nothing.

#include <string>
#include <string_view>

#include "db/connection.h"

namespace vesklar::games {

enum class Role { Reader = 1, Editor = 2, Admin = 3 };

const char* roleName(Role role);
// "reader", "editor", "admin"; false for anything else.
bool parseRole(std::string_view text, Role& role);

// A database id as sent in a path or body: 1 to 18 decimal digits.
bool isId(std::string_view text);

// The caller's role on a collection; 404 collection_not_found when they have none (or the id is bad),
// 403 when it is below `needed` (read_only for writes, admin_required for administration).
Role requireCollectionRole(db::Connection& conn, std::string_view collectionId, const std::string& userId,
                           Role needed);

struct GameAccess {
  std::string gameId;
  std::string collectionId;
  Role role = Role::Reader;
  bool inHistory = false;  // a kept earlier version: read-only whatever the role
  bool deleted = false;    // in the recycle bin
};

// The game and the caller's role on its collection; 404 game_not_found when the game is unknown or
// its collection is not visible to the caller, 403 as above. Writes (needed > Reader) to a kept
// version in a History collection are refused with 403 snapshot_read_only.
GameAccess requireGameRole(db::Connection& conn, std::string_view gameId, const std::string& userId, Role needed);

// The same check reading more of the game in the same statement: `columns` (a select list over `g`,
// the game, and whatever `joins` adds; $1 is the game id, $2 the user id) come back in the row after
// the check's own four columns, as columns 4 onwards of the result.
struct GameRead {
  GameAccess access;
  db::Result row;
};
GameRead requireGameRoleReading(db::Connection& conn, std::string_view gameId, const std::string& userId,
                                Role needed, std::string_view columns, std::string_view joins = {});

}  // namespace vesklar::games
