/*
 * Fingerprints a database's stored rows as one line per listed table, in the form name:hash, by
 * having the database hash each table's rows in a fixed order. Tests take this string before and
 * after a call; equal strings mean no listed table gained, lost or changed a row.
 */
#include "data_digest.h"

namespace vesklar::test {

std::string storedDataDigest(db::Connection& conn) {
  // Each name is pasted unquoted into the query, so the list must hold plain table names only; a
  // table absent from this list is not covered by the digest.
  static const char* const tables[] = {"users", "collections", "collection_access", "collection_user_state", "games",
                                       "game_trees", "move_tags", "node_tags", "import_logs", "collection_tags",
                                       "collection_tag_links", "game_versions", "self_reviews", "engine_shares",
                                       "preferences", "training_records", "training_attempts",
                                       "training_day_counts", "training_analysis_days",
                                       "training_external_ticks", "training_goal_log", "admin_actions",
                                       "user_reports", "user_blocks", "repertoire_tasks", "repertoire_task_games",
                                       "lessons", "lesson_audio", "lesson_progress", "lesson_shares", "lesson_access",
                                       "help_video_shares",
                                       "sync_tombstones", "sync_bases",
                                       "coaching_relations", "coaching_shares", "coaching_student_defaults",
                                       "assignments", "training_groups", "group_members", "group_collections",
                                       "group_messages", "client_edits", "game_shares", "coaching_invite_codes",
                                       "coaching_notices", "coaching_notice_seen", "ideas", "idea_requests",
                                       "pack_collections", "linked_engines", "engine_provider_link", "sync_outbox", "broadcast_feeds", "class_quizzes"};
  std::string out;
  // Rows are sorted by their text form before joining, so the hash ignores physical row order. For
  // an empty table, string_agg and md5 both give NULL, which coalesce turns into an empty hash,
  // e.g. the line "games:" with nothing after the colon.
  for (const char* table : tables)
    out += std::string(table) + ":" +
           conn.query(std::string("SELECT coalesce(md5(string_agg(t::text, ',' ORDER BY t::text)), '') FROM ") +
                      table + " t")
               .text(0, 0) +
           "\n";
  return out;
}

}  // namespace vesklar::test
