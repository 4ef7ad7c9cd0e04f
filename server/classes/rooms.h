#pragma once

// This instance's streams of live classes. A change made on any instance arrives as one NOTIFY on
// vesklar_class; the class's rows are read once here and the same frame goes to every stream of the
// class on this instance. Moves go out at once; seats, hands and presence at most every
// kSeatsIntervalMs, so a burst of joins is one frame. Presence is kept in class_watchers, one row per
// instance and seat, so every instance sees who is online.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "http/message.h"

namespace vesklar::notifications {
class NotificationHub;
}

namespace vesklar::classes {

inline constexpr int kSeatsIntervalMs = 250;
inline constexpr long long kCoachWatcher = -1;
inline constexpr long long kGuestWatcher = 0;

class ClassRooms {
 public:
  ClassRooms(std::string conninfo, bool video);
  ~ClassRooms();
  // Listens on the hub's thread; before the hub starts.
  void attach(notifications::NotificationHub& hub);
  bool video() const { return video_; }

  // A stream of the class for the coach (kCoachWatcher), a seat (its id) or a guest (kGuestWatcher).
  // Registered before its first frames are read, so that no change falls between; counted among the
  // watchers at once (on `conn`, the request's connection).
  std::shared_ptr<http::EventStream> join(db::Connection& conn, const std::string& code, long long watcher);
  // The first frames of a stream, read by the request after join(): a frame older than one the
  // stream already got is dropped.
  void sendFirst(const std::shared_ptr<http::EventStream>& stream, const std::string& code, long long version,
                 const std::string& stateFrame, const std::string& chatFrame, const std::string& quizFrame);

  // Hub thread.
  void onNotify(const std::string& payload);
  void tick();

 private:
  using Clock = std::chrono::steady_clock;
  struct Member {
    std::weak_ptr<http::EventStream> stream;
    long long watcher;
    long long stateVersion = 0;
    long long quizVersion = 0;
  };
  struct Room {
    std::vector<Member> members;
    std::map<long long, int> counts;  // open streams per watcher
    Clock::time_point lastState{};
    bool seatsDue = false;
  };
  db::Connection& conn();  // the hub thread's own
  void sendState(const std::string& code, Room* room);
  void sendQuiz(const std::string& code, long long version);
  void leaveClosed();
  void refreshWatchers();

  std::string conninfo_;
  std::string instance_;
  bool video_;
  std::unique_ptr<db::Connection> conn_;
  std::mutex mutex_;
  std::map<std::string, Room> rooms_;
  Clock::time_point lastRefresh_ = Clock::now();
};

}  // namespace vesklar::classes
