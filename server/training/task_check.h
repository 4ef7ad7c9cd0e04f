#pragma once

// Played games checked against the user's active repertoires, and the repertoire tasks that come of
// it: imports with the check on, searches of a collection, and failed training lines. The rules come
// from the user's stored preferences (task_rules.h); the walk from repertoire_match.h.

#include <boost/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "games/tree_store.h"
#include "training/repertoire_match.h"
#include "training/task_rules.h"

namespace vesklar::training {

// A played game as the check reads it; its main line points into nodes the caller keeps.
struct PlayedGame {
  std::string id;
  std::string white, black;
  std::optional<int> whiteElo, blackElo;
  std::optional<std::string> gameType;
  MainLine line;
};

// The games `where` selects (a condition on games g, with `params`) in the given order ("g.id DESC"),
// read with their trees a block at a time (memory stays at one block): each handed over with its result
// ("1-0", ...). Only the start of a main line is read, as far as a walk against any of `against` can go.
void forEachPlayedGame(db::Connection& conn, const std::string& where, const std::string& order,
                       const std::vector<db::Param>& params, const std::vector<const RepertoireMap*>& against,
                       const std::function<void(const PlayedGame&, const std::string& result)>& fn);

// A task to write: `deviationKey` (position and move) for deviations, whose repeats bump one task.
struct TaskPlan {
  std::string gameId, kind, repertoireId;
  boost::json::object payload;
  std::optional<std::string> deviationKey;
};

struct Verdict {
  bool matches = false;    // the game played at least one repertoire move
  bool deviation = false;  // it left the repertoire where a deviation task of a kind turned on counts
  std::optional<TaskPlan> plan;
};

struct Repertoire {
  std::string id;
  bool white = false, black = false;
  RepertoireMap map;
};

class RepertoireCheck {
 public:
  RepertoireCheck(TaskRules rules, std::vector<Repertoire> repertoires)
      : rules_(std::move(rules)), repertoires_(std::move(repertoires)) {}
  // The user's rules and their active repertoires other than `checkedCollection`.
  static RepertoireCheck load(db::Connection& conn, const std::string& userId, const std::string& checkedCollection);

  // The repertoire the game follows longest (of the user's colour, when the user is known to be one of
  // the players); a game leaving it gets a deviation task of its kind when on, else a game that played
  // a repertoire move gets a review task at its last one within the depth.
  Verdict judge(const PlayedGame& game) const;
  const TaskRules& rules() const { return rules_; }
  bool hasRepertoires() const { return !repertoires_.empty(); }
  std::vector<const RepertoireMap*> maps() const;

 private:
  TaskRules rules_;
  std::vector<Repertoire> repertoires_;
};

// The user's active repertoire collections (uses in force) other than `except`, by id.
std::vector<Repertoire> activeRepertoires(db::Connection& conn, const std::string& userId, const std::string& except);

struct TaskCounts {
  long long created = 0, deviationsCreated = 0, deviationsBumped = 0;
};
// Writes the plans for the user in the caller's transaction: a game gives each kind of task once ever
// (a dismissed one stays away); a deviation already open elsewhere counts one more instead.
TaskCounts writeTaskPlans(db::Connection& conn, const std::string& userId, const std::vector<TaskPlan>& plans);

// The check of an import into `collectionId` by the user, for its batches (GameBatchWriter): the rules
// and repertoires are read at the first batch; answers the tasks made or counted on.
games::BatchHook importCheck(const std::string& userId, const std::string& collectionId);

// The leaves failed in a training attempt, each {id, line}, make the game's open review task of failed
// lines or are added to it.
void recordFailedLines(db::Connection& conn, const std::string& userId, const std::string& gameId,
                       const boost::json::array& failedLeaves);

}  // namespace vesklar::training
