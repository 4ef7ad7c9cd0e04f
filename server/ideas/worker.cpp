/*
 * Runs the idea queue on a thread of its own with its own database connection. run() loops: it
 * reconnects when needed, releases running leases once when the database is this server's alone,
 * calls runOne, and waits kIdlePoll after a pass that found nothing. runOne claims one idea in a
 * transaction, takes an engine from the pool, and builds the report with a progress callback that
 * renews the lease and checks that the idea is still this worker's. Every update after the claim
 * is guarded by worker and status, so a worker that lost its idea changes nothing.
 */
#include "ideas/worker.h"

#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "db/connection.h"
#include "engines/catalog.h"
#include "ideas/report.h"
#include "security/crypto.h"

namespace vesklar::ideas {

namespace json = boost::json;

namespace {

// Wait after a pass with no work, an error, or no free engine; stop() cuts it short.
constexpr auto kIdlePoll = std::chrono::seconds(1);
// Shortest gap between renewals driven from inside a search, well within kLeaseSeconds.
constexpr auto kLeaseRenewal = std::chrono::seconds(5);

// Any engine name other than "lc0" runs Stockfish; nullopt when the program is not found.
std::optional<engines::EngineProgram> programOf(const std::string& engine) {
  const auto path = engine == "lc0" ? engines::findLc0() : engines::findStockfish();
  if (!path) return std::nullopt;
  return engines::EngineProgram{{*path}};
}

// userId is cast to bigint in the query; progress is sent as text and cast back to int.
void publish(db::Connection& conn, const std::string& userId, const std::string& ideaId, const std::string& status,
             int progress) {
  conn.query("SELECT vesklar_notify($1::bigint, 'idea:progress', json_build_object('ideaId', $2::text, "
             "'status', $3::text, 'progress', $4::int)::jsonb)",
             {userId, ideaId, status, std::to_string(progress)});
}

}  // namespace

// workerId_ marks this instance's claims, so giveBack and finish touch only rows this worker still
// holds.
IdeaWorker::IdeaWorker(std::string conninfo, engines::EnginePool& pool, long long explorerStoreRows)
    : conninfo_(std::move(conninfo)),
      pool_(pool),
      explorerStoreRows_(explorerStoreRows),
      workerId_(security::randomHex(12)) {}

IdeaWorker::~IdeaWorker() { stop(); }

void IdeaWorker::start(bool ownCluster) {
  thread_ = std::thread([this, ownCluster] { run(ownCluster); });
}

// stopping_ is set under the mutex so the wait predicate in run() cannot miss it. stopRequested_
// is atomic because progress reads it mid-report without the mutex. join() waits for a report
// being built to end at its next progress call.
void IdeaWorker::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopRequested_ = true;
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void IdeaWorker::run(bool ownCluster) {
  // Without ownCluster the release below is skipped.
  bool released = !ownCluster;
  std::unique_ptr<db::Connection> conn;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    bool worked = false;
    try {
      if (!conn || !conn->healthy()) conn = std::make_unique<db::Connection>(conninfo_);
      if (!released) {
        // Setting lease_until to now() makes every running idea claimable at once, since the claim
        // selects leases below now(). Done once, after the first connection succeeds.
        conn->query("UPDATE ideas SET lease_until = now() WHERE status = 'running'");
        released = true;
      }
      worked = runOne(*conn);
    } catch (const std::exception& e) {
      // The connection is dropped and rebuilt on the next pass; worked stays false, so the loop
      // waits first.
      std::fprintf(stderr, "vesklar-server: idea queue: %s\n", e.what());
      conn.reset();
    }
    if (!worked) {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, kIdlePoll, [&] { return stopping_; });
    }
  }
}

bool IdeaWorker::runOne(db::Connection& conn) {
  struct Claimed {
    IdeaJob job;
    std::string engine;
  };
  // The oldest waiting idea, or one whose instance stopped renewing its lease.
  const auto claimed = db::transaction(conn, [&]() -> std::optional<Claimed> {
    // SKIP LOCKED lets instances claim different rows at the same time; ORDER BY id takes the
    // oldest first.
    auto next = conn.query(
        "SELECT id::text, status, attempts FROM ideas WHERE status = 'queued' OR (status = 'running' AND "
        "lease_until < now()) ORDER BY id FOR UPDATE SKIP LOCKED LIMIT 1");
    if (next.empty()) return std::nullopt;
    const std::string id = next.text(0, 0);
    // attempts rises with each claim. Example: first claim makes it 1, the instance dies, the
    // reclaim makes it 2, and a second death leaves a running row at 2, which fails here.
    if (next.text(0, 1) == "running" && next.integer(0, 2) >= kMaxAttempts) {
      auto failed = conn.query(
          "UPDATE ideas SET status = 'failed', error = 'interrupted', worker = NULL, lease_until = NULL, "
          "finished_at = now(), updated_at = now() WHERE id = $1::bigint RETURNING user_id::text, progress",
          {id});
      publish(conn, failed.text(0, 0), id, "failed", static_cast<int>(failed.integer(0, 1)));
      // An empty id tells runOne a job was handled, so run() looks again without waiting.
      return Claimed{};
    }
    // progress is reset to 0 and the lease starts at kLeaseSeconds.
    auto row = conn.query(
        "UPDATE ideas SET status = 'running', attempts = attempts + 1, worker = $2, progress = 0, "
        "lease_until = now() + make_interval(secs => $3::int), updated_at = now() WHERE id = $1::bigint "
        "RETURNING user_id::text, fen, move_uci, depth, engine",
        {id, workerId_, std::to_string(kLeaseSeconds)});
    return Claimed{{id, row.text(0, 0), row.text(0, 1), row.text(0, 2), static_cast<int>(row.integer(0, 3))},
                   row.text(0, 4)};
  });
  if (!claimed) return false;
  if (claimed->job.id.empty()) return true;  // one failed for good
  const IdeaJob& job = claimed->job;

  // Back in the queue without counting the attempt: this instance stops, or has no engine free.
  auto giveBack = [&] {
    conn.query(
        "UPDATE ideas SET status = 'queued', attempts = attempts - 1, worker = NULL, lease_until = NULL, "
        "updated_at = now() WHERE id = $1::bigint AND worker = $2 AND status = 'running'",
        {job.id, workerId_});
  };
  // progress becomes 100 only for "done". The row count tells whether the idea was still ours;
  // only then is the user notified.
  auto finish = [&](const char* status, const std::optional<std::string>& report, const std::optional<std::string>& error) {
    auto done = conn.query(
        "UPDATE ideas SET status = $3, report = $4::jsonb, error = $5, progress = CASE WHEN $3 = 'done' THEN 100 "
        "ELSE progress END, worker = NULL, lease_until = NULL, finished_at = now(), updated_at = now() "
        "WHERE id = $1::bigint AND worker = $2 AND status = 'running' RETURNING progress",
        {job.id, workerId_, status, report, error});
    if (!done.empty()) publish(conn, job.userId, job.id, status, static_cast<int>(done.integer(0, 0)));
  };

  const auto program = programOf(claimed->engine);
  // A missing engine program fails the idea for good.
  if (!program) {
    finish("failed", std::nullopt, "engine_unavailable");
    return true;
  }
  std::shared_ptr<engines::UciProcess> engine;
  try {
    engine = pool_.acquire(*program);
  } catch (const std::exception&) {
    finish("failed", std::nullopt, "engine_unavailable");
    return true;
  }
  // No engine free: the idea goes back to the queue, and false makes run() wait kIdlePoll before
  // trying again.
  if (!engine) {
    giveBack();
    return false;
  }
  // Returns the engine to the pool on every exit from here on, including a rethrown DbError and
  // after kill().
  struct Release {
    engines::EnginePool& pool;
    const engines::EngineProgram& program;
    std::shared_ptr<engines::UciProcess>& engine;
    ~Release() { pool.release(program, std::move(engine), {"MultiPV"}); }
  } release{pool_, *program, engine};

  // Renews the lease (at most every few seconds, and with each new step) and says whether the idea is
  // still this worker's: cancelled, deleted or taken over by another instance, it is not.
  auto lastRenewal = std::chrono::steady_clock::now();
  bool ours = true;
  // Returns false when the worker is stopping or the row is no longer this worker's. Calls with -1
  // within kLeaseRenewal of the last renewal make no query and return the last answer; calls with
  // a percentage always renew and also store and publish it.
  auto progress = [&](int percent) {
    if (stopRequested_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (percent < 0 && now - lastRenewal < kLeaseRenewal) return ours;
    lastRenewal = now;
    auto renewed = conn.query(
        "UPDATE ideas SET lease_until = now() + make_interval(secs => $3::int), progress = COALESCE($4::int, "
        "progress), updated_at = now() WHERE id = $1::bigint AND worker = $2 AND status = 'running' RETURNING 1",
        {job.id, workerId_, std::to_string(kLeaseSeconds),
         percent < 0 ? std::nullopt : std::optional<std::string>(std::to_string(percent))});
    // No row back means the idea was cancelled, deleted, or claimed by another worker.
    ours = !renewed.empty();
    if (ours && percent >= 0) publish(conn, job.userId, job.id, "running", percent);
    return ours;
  };

  std::optional<json::object> report;
  try {
    report = buildReport(conn, *engine, job, explorerStoreRows_, progress);
  } catch (const db::DbError&) {
    // A database error goes to run(), which drops the connection; the idea stays running until its
    // lease runs out and is then claimed again.
    throw;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vesklar-server: idea %s: %s\n", job.id.c_str(), e.what());
    // The engine is killed as its state is unknown; Release still hands it back.
    engine->kill();
    finish("failed", std::nullopt, "engine_failed");
    return true;
  }
  if (report) finish("done", json::serialize(*report), std::nullopt);
  else if (stopRequested_) giveBack();
  return true;
}

}  // namespace vesklar::ideas
