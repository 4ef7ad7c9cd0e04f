/*
 * Keeps, per class code, the streams open on this instance and feeds them from database
 * notifications. join() registers a stream and counts its watcher in class_watchers, then the
 * request hands its opening frames to sendFirst(), which drops any older than what the stream
 * already got. onNotify() reads the class rows once per change and replaces each stream's state or
 * quiz frame, pushes chat, or ends every stream when the class closes; seats changes that come too
 * soon wait for tick(). tick() drops closed streams, sends held-back seats frames and refreshes
 * this instance's watcher rows. The mutex guards rooms_ only: every database query runs with it
 * released.
 */
#include "classes/rooms.h"

#include <boost/json.hpp>

#include <cstdio>

#include "classes/class_rows.h"
#include "notifications/hub.h"
#include "security/crypto.h"

namespace vesklar::classes {

namespace json = boost::json;

namespace {
// Watcher rows are refreshed well within kWatcherStaleSeconds.
constexpr auto kRefreshEvery = std::chrono::seconds(20);

// With streams above zero the row is inserted, or its count and seen_at updated, but only while
// the class still has a live_classes row; at zero the row is deleted, so that seat is no longer
// online from this instance.
void upsertWatcher(db::Connection& conn, const std::string& code, const std::string& instance, long long watcher,
                   int streams) {
  if (streams > 0)
    conn.query("INSERT INTO class_watchers (code, instance, seat_id, streams) "
               "SELECT $1, $2, $3::bigint, $4::int WHERE EXISTS (SELECT 1 FROM live_classes WHERE code = $1) "
               "ON CONFLICT (code, instance, seat_id) DO UPDATE SET streams = $4::int, seen_at = now()",
               {code, instance, std::to_string(watcher), std::to_string(streams)});
  else
    conn.query("DELETE FROM class_watchers WHERE code = $1 AND instance = $2 AND seat_id = $3::bigint",
               {code, instance, std::to_string(watcher)});
}
}  // namespace

// instance_ is a random hex id that tells this process's class_watchers rows apart from those of
// other instances.
ClassRooms::ClassRooms(std::string conninfo, bool video)
    : conninfo_(std::move(conninfo)), instance_(security::randomHex(8)), video_(video) {}

ClassRooms::~ClassRooms() = default;

void ClassRooms::attach(notifications::NotificationHub& hub) {
  // conn() is used only from these two callbacks; join() writes on the request's connection and
  // sendFirst() queries nothing.
  hub.listenOn("vesklar_class", [this](const std::string& payload) { onNotify(payload); }, [this] { tick(); });
}

db::Connection& ClassRooms::conn() {
  // A connection is opened on first use and again after it turns unhealthy or after onNotify() or
  // tick() dropped it on an exception.
  if (!conn_ || !conn_->healthy()) conn_ = std::make_unique<db::Connection>(conninfo_);
  return *conn_;
}

std::shared_ptr<http::EventStream> ClassRooms::join(db::Connection& conn, const std::string& code, long long watcher) {
  auto stream = std::make_shared<http::EventStream>();
  int streams = 0;
  {
    std::lock_guard lock(mutex_);
    Room& room = rooms_[code];
    room.members.push_back({stream, watcher});
    // Counts are per watcher id: a student with two tabs has 2, and only the first stream (count
    // 1) publishes seats, since a second one changes nobody's presence; the coach never does.
    streams = ++room.counts[watcher];
  }
  upsertWatcher(conn, code, instance_, watcher, streams);
  if (streams == 1 && watcher != kCoachWatcher) publish(conn, code, "seats");
  return stream;
}

void ClassRooms::sendFirst(const std::shared_ptr<http::EventStream>& stream, const std::string& code, long long version,
                           const std::string& stateFrame, const std::string& chatFrame, const std::string& quizFrame) {
  std::lock_guard lock(mutex_);
  auto room = rooms_.find(code);
  if (room == rooms_.end()) return;
  for (auto& m : room->second.members) {
    if (m.stream.lock() != stream) continue;
    // The comma expression records the version and replaces the "state" frame only when this
    // stream has nothing newer; if a fan-out at version 8 reached it after join(), a sendFirst()
    // at version 7 keeps version 8's frame.
    if (m.stateVersion < version) m.stateVersion = version, stream->replace("state", stateFrame);
    stream->push(chatFrame);  // chat messages that arrive meanwhile come twice; the client keeps one of each id
    if (m.quizVersion < version) m.quizVersion = version, stream->replace("quiz", quizFrame);
  }
}

// The view is read once, before locking; the room is then looked up by code, and one that is gone
// meanwhile gets nothing.
void ClassRooms::sendState(const std::string& code, Room* room) {
  auto view = readView(conn(), code, video_);
  if (!view) return;
  const std::string data = frame("state", view->json);
  std::lock_guard lock(mutex_);
  if (!room) {
    auto it = rooms_.find(code);
    if (it == rooms_.end()) return;
    room = &it->second;
  }
  // Stamping lastState and clearing seatsDue makes this frame count as the seats frame for
  // throttling, whatever note caused it.
  room->lastState = Clock::now();
  room->seatsDue = false;
  for (auto& m : room->members)
    if (auto stream = m.stream.lock(); stream && m.stateVersion < view->version) {
      m.stateVersion = view->version;
      stream->replace("state", data);
    }
}

void ClassRooms::sendQuiz(const std::string& code, long long version) {
  // Both variants are read before the lock is taken: coachFrame carries everything, studentFrame
  // what students may see.
  const std::string coachFrame = frame("quiz", readQuiz(conn(), code, true));
  const std::string studentFrame = frame("quiz", readQuiz(conn(), code, false));
  std::lock_guard lock(mutex_);
  auto room = rooms_.find(code);
  if (room == rooms_.end()) return;
  for (auto& m : room->second.members)
    if (auto stream = m.stream.lock(); stream && m.quizVersion < version) {
      m.quizVersion = version;
      // Only kCoachWatcher gets coachFrame; seats and guests get studentFrame.
      stream->replace("quiz", m.watcher == kCoachWatcher ? coachFrame : studentFrame);
    }
}

void ClassRooms::onNotify(const std::string& payload) {
  try {
    boost::system::error_code ec;
    auto note = json::parse(payload, ec);
    if (ec || !note.is_object()) return;
    const auto& obj = note.as_object();
    const auto* codeValue = obj.if_contains("code");
    const auto* whatValue = obj.if_contains("what");
    const auto* versionValue = obj.if_contains("version");
    if (!codeValue || !codeValue->is_string() || !whatValue || !whatValue->is_string()) return;
    const std::string code(codeValue->as_string()), what(whatValue->as_string());
    // A missing or non-integer version becomes 0, and then sendQuiz() updates nobody, because
    // quizVersion starts at 0 and is compared with <.
    const long long version = versionValue && versionValue->is_int64() ? versionValue->as_int64() : 0;
    {
      std::lock_guard lock(mutex_);
      auto room = rooms_.find(code);
      if (room == rooms_.end()) return;  // nobody here watches it: nothing to read
      // lastState starts at the clock's epoch, so a room's first seats note goes out at once; with
      // kSeatsIntervalMs 250, one arriving 100 ms after a state frame only sets seatsDue.
      if (what == "seats") {
        // At most one seats frame every kSeatsIntervalMs; tick() sends a held-back one.
        if (Clock::now() - room->second.lastState < std::chrono::milliseconds(kSeatsIntervalMs)) {
          room->second.seatsDue = true;
          return;
        }
      }
      if (what == "closed") {
        // Each stream gets a final closed frame and is closed; erasing the room makes later notes
        // for this code find nothing.
        const std::string closed = frame("closed", json::object{{"code", code}});
        for (auto& m : room->second.members)
          if (auto stream = m.stream.lock()) {
            stream->push(closed);
            stream->close();
          }
        rooms_.erase(room);
        return;
      }
    }
    // A seats note reaching this point was not held back, so it is sent like state.
    if (what == "state" || what == "seats") {
      sendState(code, nullptr);
    } else if (what == "quiz") {
      sendQuiz(code, version);
    } else if (what == "chat") {
      const auto* id = obj.if_contains("id");
      if (!id || !id->is_string()) return;
      // The message is read outside the lock and pushed, not replaced, since each chat message is
      // its own frame.
      auto message = readMessage(conn(), std::string(id->as_string()));
      if (!message) return;
      const std::string data = frame("chat", *message);
      std::lock_guard lock(mutex_);
      auto room = rooms_.find(code);
      if (room == rooms_.end()) return;
      for (auto& m : room->second.members)
        if (auto stream = m.stream.lock()) stream->push(data);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vesklar-server: class event not delivered: %s\n", e.what());
    // The note is lost; dropping the connection makes the next conn() open a fresh one.
    conn_.reset();
  }
}

// Streams whose connection ended leave their class: the counts per watcher go down, and a seat whose
// last stream here went is offline unless another instance holds one.
void ClassRooms::leaveClosed() {
  // Changes are gathered under the lock and written to the database after it is released.
  struct Change {
    std::string code;
    long long watcher;
    int streams;
  };
  std::vector<Change> changes;
  {
    std::lock_guard lock(mutex_);
    for (auto room = rooms_.begin(); room != rooms_.end();) {
      auto& members = room->second.members;
      for (auto m = members.begin(); m != members.end();) {
        // A stream whose object no longer exists counts as closed too.
        auto stream = m->stream.lock();
        if (stream && !stream->closed()) {
          ++m;
          continue;
        }
        // A watcher's count drops per closed stream and its entry goes at zero: a student closing
        // both of two tabs yields changes with 1, then 0.
        const int left = --room->second.counts[m->watcher];
        if (left == 0) room->second.counts.erase(m->watcher);
        changes.push_back({room->first, m->watcher, left});
        m = members.erase(m);
      }
      // Empty rooms are removed, so onNotify() skips their later notes.
      room = members.empty() ? rooms_.erase(room) : std::next(room);
    }
  }
  std::string lastCode;
  for (const auto& c : changes) {
    upsertWatcher(conn(), c.code, instance_, c.watcher, c.streams);
    // Only a seat or guest whose last stream here closed publishes seats; the coach's leaving does
    // not.
    if (c.streams == 0 && c.watcher != kCoachWatcher) publish(conn(), c.code, "seats");
  }
}

void ClassRooms::refreshWatchers() {
  // Keeps this instance's rows within kWatcherStaleSeconds of now; rows of an instance that
  // stopped refreshing age past it.
  conn().query("UPDATE class_watchers SET seen_at = now() WHERE instance = $1", {instance_});
}

void ClassRooms::tick() {
  try {
    // Closed streams leave first, so their seats notes are published before due frames are
    // gathered.
    leaveClosed();
    std::vector<std::string> due;
    {
      std::lock_guard lock(mutex_);
      const auto now = Clock::now();
      for (auto& [code, room] : rooms_)
        if (room.seatsDue && now - room.lastState >= std::chrono::milliseconds(kSeatsIntervalMs)) due.push_back(code);
    }
    // sendState() is called without the lock held, since it takes the lock itself and queries the
    // database.
    for (const auto& code : due) sendState(code, nullptr);
    // With kRefreshEvery at 20 s, rows are refreshed three times within the 60 s staleness window.
    if (Clock::now() - lastRefresh_ >= kRefreshEvery) {
      lastRefresh_ = Clock::now();
      refreshWatchers();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vesklar-server: class streams: %s\n", e.what());
    // Dropping the connection makes the next tick reconnect; streams already removed keep their
    // lost database update.
    conn_.reset();
  }
}

}  // namespace vesklar::classes
