/*
 * Test helpers that reach the shared cloud server both over HTTP and directly through SQL.
 * Accounts come from newAccount. Collections, access rows and empty games are inserted with SQL,
 * and each new id is returned as text. Move lists are read back over HTTP for findNode to search.
 * Every SQL helper goes through database(), so they all share one connection that is opened on
 * first use under a mutex.
 */
#include "game_fixtures.h"

#include <atomic>
#include <filesystem>
#include <mutex>

#include "data_digest.h"

namespace vesklar::test {

std::string api(const std::string& path) { return sharedCloud().base() + "/api" + path; }

db::Connection& database() {
  // The mutex guards only the creation of the connection; the returned reference is used
  // afterwards without holding the lock.
  static std::mutex mutex;
  static std::unique_ptr<db::Connection> conn;
  std::lock_guard lock(mutex);
  if (!conn) conn = std::make_unique<db::Connection>(sharedCloud().conninfo());
  return *conn;
}

Account gameUser(const std::string& name) {
  static std::atomic<int> counter{0};
  const std::string tag = std::to_string(getpid()) + "-" + std::to_string(++counter);
  return newAccount(name, "games-" + tag + "@example.com", "correct horse battery");
}

Account sharedCloudAdmin() {
  // A function-local static, so the account is created on the first call only, and every later
  // call returns that same account.
  static const Account admin = newAccount("Root Admin", kSharedCloudAdmin, "root's long password");
  return admin;
}

std::string makeCollection(const Account& owner, const std::string& name) {
  // RETURNING id yields a one-row result, and text(0, 0) reads its single cell as the new
  // collection's id.
  return database()
      .query("INSERT INTO collections (owner_id, name) VALUES ($1::bigint, $2) RETURNING id", {owner.id, name})
      .text(0, 0);
}

void grant(const std::string& collectionId, const Account& user, const std::string& role) {
  database().query("INSERT INTO collection_access (collection_id, user_id, role) VALUES ($1::bigint, $2::bigint, $3)",
                   {collectionId, user.id, role});
}

std::string makeGame(const std::string& collectionId, const std::string& startingFen) {
  // NULLIF turns the default empty FEN into SQL NULL, so a game made without a starting position
  // stores NULL rather than an empty string.
  return database()
      .query("INSERT INTO games (collection_id, starting_fen) VALUES ($1::bigint, NULLIF($2, '')) RETURNING id",
             {collectionId, startingFen})
      .text(0, 0);
}

std::string storedDataDigest() { return storedDataDigest(database()); }

boost::json::array moves(const Account& user, const std::string& gameId) {
  auto answer = call("GET", api("/games/" + gameId + "/moves"), nullptr, user.token);
  // A status other than 200, or a body that is not a JSON array, throws with the body in the
  // message, so the failing test shows the server's answer.
  if (answer.status != 200 || !answer.json.is_array()) throw std::runtime_error("moves: " + answer.body);
  return answer.json.as_array();
}

const boost::json::object* findNode(const boost::json::array& nodes, const std::string& san,
                                    const std::string& parentId) {
  for (const auto& v : nodes) {
    const auto& n = v.as_object();
    // A null parentId is mapped to an empty string so that it can be compared with the parentId
    // argument.
    const std::string parent = n.at("parentId").is_null() ? "" : std::string(n.at("parentId").as_string());
    // The first node matching both SAN and parent is returned, so a second identical entry under
    // the same parent is never reached.
    if (n.at("moveSan").as_string() == san && parent == parentId) return &n;
  }
  return nullptr;
}

std::string corpusDir() {
  namespace fs = std::filesystem;
  // The folder beside the source tree is tried first; canonical resolves the ".." so the returned
  // path is absolute.
  for (const fs::path& candidate : {fs::path(VESKLAR_SOURCE_DIR) / ".." / "shared" / "corpus",
                                   fs::path("/work/shared/corpus")})
    if (fs::is_directory(candidate)) return fs::canonical(candidate).string();
  return {};
}

std::string storedAgainstRecount(const std::string& collection) {
  // Only stored rows with a game count above zero take part. The recount runs
  // position_moves_counted for every position key the collection has in position_moves_stored.
  // Each EXCEPT keeps the rows that only one side has, and the label in front tells which side it
  // came from.
  auto rows = database().query(
      "WITH stored AS (SELECT m.* FROM position_moves m WHERE m.collection_id = $1::bigint AND m.games > 0), "
      "recount AS (SELECT c.* FROM position_moves_stored s, LATERAL position_moves_counted('position_index', "
      "  ARRAY[s.collection_id], NULL, s.position_key, true) c WHERE s.collection_id = $1::bigint) "
      "SELECT 'stored ' || d::text FROM (SELECT * FROM stored EXCEPT SELECT * FROM recount) d "
      "UNION ALL SELECT 'counted ' || d::text FROM (SELECT * FROM recount EXCEPT SELECT * FROM stored) d",
      {collection});
  std::string out;
  // Each differing row becomes one line ending in a newline, so zero rows give an empty string.
  for (int i = 0; i < rows.rows(); ++i) out += rows.text(i, 0) + "\n";
  return out;
}

}  // namespace vesklar::test
