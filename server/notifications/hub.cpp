/*
 * Runs one background thread that holds a listen-only PostgreSQL connection and turns
 * notifications into server-sent event frames for the streams subscribed on this instance.
 * Notifications on vesklar_events are parsed by deliver, pushed to every live stream of the named
 * user and then handed to the watcher; other channels go to their registered handlers.
 * subscribers_ holds weak references under mutex_, while channels_ and watcher_ are read by the
 * thread without a lock, so listenOn and setWatcher belong before start.
 */
#include "notifications/hub.h"

#include <libpq-fe.h>
#include <sys/select.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <string_view>

namespace vesklar::notifications {

NotificationHub::NotificationHub(std::string conninfo) : conninfo_(std::move(conninfo)) {}

// Stopping here joins the thread; destroying a still-joinable std::thread would terminate the
// program.
NotificationHub::~NotificationHub() { stop(); }

// Call once: assigning onto a joinable std::thread terminates the program.
void NotificationHub::start() { thread_ = std::thread([this] { run(); }); }

void NotificationHub::stop() {
  // The run loop sees this within one select timeout or one 50 ms sleep slice, which bounds how
  // long the join below waits.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

// The hub keeps only a weak reference, so the stream lives exactly as long as the caller holds the
// returned pointer.
std::shared_ptr<http::EventStream> NotificationHub::subscribe(const std::string& userId) {
  auto stream = std::make_shared<http::EventStream>();
  std::lock_guard lock(mutex_);
  for (auto it = subscribers_.begin(); it != subscribers_.end();)  // drop streams that ended
    it = it->second.expired() ? subscribers_.erase(it) : std::next(it);
  subscribers_.emplace(userId, stream);
  return stream;
}

void NotificationHub::deliver(const std::string& payload) {
  boost::system::error_code ec;
  auto value = boost::json::parse(payload, ec);
  // Payloads that are not a JSON object with a userId and a string kind are dropped without a
  // trace.
  if (ec || !value.is_object()) return;
  const auto& obj = value.as_object();
  const auto* user = obj.if_contains("userId");
  const auto* kind = obj.if_contains("kind");
  if (!user || !kind || !kind->is_string()) return;
  // A numeric userId is turned into text, so 42 and "42" both reach streams subscribed as "42".
  const std::string userId = user->is_int64() ? std::to_string(user->as_int64())
                             : user->is_string() ? std::string(user->as_string()) : std::string();
  boost::json::object data{{"kind", kind->as_string()}};
  const auto* eventPayload = obj.if_contains("payload");
  data["payload"] = eventPayload ? *eventPayload : boost::json::value(nullptr);
  std::string name(kind->as_string());
  // SSE is line-based: a newline in the name would end the event field early. The data part is
  // serialized JSON, whose escapes keep it on one line.
  for (char& c : name)
    if (c == '\n' || c == '\r') c = ' ';
  const std::string frame = "event: " + name + "\ndata: " + boost::json::serialize(data) + "\n\n";
  {
    std::lock_guard lock(mutex_);
    auto [begin, end] = subscribers_.equal_range(userId);
    for (auto it = begin; it != end; ++it)
      if (auto stream = it->second.lock()) stream->push(frame);
  }
  // Runs after the lock is released, so a watcher may call back into the hub.
  if (watcher_ && !userId.empty()) watcher_(userId, name, data["payload"]);
}

void NotificationHub::listenOn(std::string channel, ChannelHandler handler, std::function<void()> ticker) {
  channels_.push_back({std::move(channel), std::move(handler), std::move(ticker)});
}

void NotificationHub::closeStreams(const std::string& userId) {
  std::lock_guard lock(mutex_);
  auto [begin, end] = subscribers_.equal_range(userId);
  for (auto it = begin; it != end; ++it)
    if (auto stream = it->second.lock()) stream->close();
}

// One connection that only listens; reconnects with a growing pause when the database goes away.
void NotificationHub::run() {
  // Milliseconds between reconnects: doubles from 100 to at most 5000 and goes back to 100 after a
  // successful LISTEN.
  int pause = 100;
  while (!stopping_) {
    PGconn* conn = PQconnectdb(conninfo_.c_str());
    PGresult* res = nullptr;
    std::string listen = "LISTEN vesklar_events";
    // All channels are joined in one multi-statement query, e.g. "LISTEN vesklar_events; LISTEN
    // games".
    for (const auto& channel : channels_) listen += "; LISTEN " + channel.name;
    if (PQstatus(conn) == CONNECTION_OK) res = PQexec(conn, listen.c_str());
    if (!res || PQresultStatus(res) != PGRES_COMMAND_OK) {
      if (res) PQclear(res);
      PQfinish(conn);
      // Waits in 50 ms slices so that stop() is not held up by a long pause.
      for (int waited = 0; waited < pause && !stopping_; waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      pause = std::min(pause * 2, 5000);
      continue;
    }
    PQclear(res);
    pause = 100;
    listening_ = true;
    while (!stopping_) {
      const int fd = PQsocket(conn);
      fd_set set;
      FD_ZERO(&set);
      FD_SET(fd, &set);
      // Without channels 200 ms; with channels 50 ms, so that tickers run roughly that often even
      // when no notification arrives.
      timeval timeout{0, channels_.empty() ? 200000 : 50000};
      if (select(fd + 1, &set, nullptr, nullptr, &timeout) < 0) break;
      // A failed select or read means the connection is gone; leaving the inner loop reconnects.
      if (!PQconsumeInput(conn)) break;
      // Drains every notification already queued before waiting again.
      while (PGnotify* note = PQnotifies(conn)) {
        if (std::string_view(note->relname) == "vesklar_events") {
          deliver(note->extra);
        } else {
          for (const auto& channel : channels_)
            if (channel.name == note->relname) channel.handler(note->extra);
        }
        PQfreemem(note);
      }
      // Tickers run after every wake-up, so bursts of notifications make them run more often than
      // every 50 ms.
      for (const auto& channel : channels_)
        if (channel.ticker) channel.ticker();
    }
    listening_ = false;
    PQfinish(conn);
  }
}

}  // namespace vesklar::notifications
