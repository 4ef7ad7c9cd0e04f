#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/value.hpp>

#include "http/message.h"

namespace vesklar::notifications {

// Delivers events to the stream connections of this instance. Events are published in the database
// (SELECT vesklar_notify(user, kind, payload)) and arrive here through LISTEN, so whichever instance
// holds a user's stream delivers what any instance published.
// Created and stopped by the start-up code; endpoints reach it through their context.
class NotificationHub {
 public:
  explicit NotificationHub(std::string conninfo);
  ~NotificationHub();
  void start();
  void stop();
  std::shared_ptr<http::EventStream> subscribe(const std::string& userId);
  // Ends the user's streams on this instance (the account was suspended or deleted).
  void closeStreams(const std::string& userId);
  // Called on the hub's thread with every event after it went to the streams: this instance's own
  // reaction to what any instance published. Set before start().
  using Watcher =
      std::function<void(const std::string& userId, const std::string& kind, const boost::json::value& payload)>;
  void setWatcher(Watcher watcher) { watcher_ = std::move(watcher); }
  // A further channel this instance listens on (set before start()): its payloads go to `handler` on
  // the hub's thread. `ticker`, when given, is called there about every 50 ms for work that waits a
  // moment (frames held back so that a burst of changes goes out as one).
  using ChannelHandler = std::function<void(const std::string& payload)>;
  void listenOn(std::string channel, ChannelHandler handler, std::function<void()> ticker = {});
  // True once LISTEN is in place (tests wait for it before publishing).
  bool listening() const { return listening_; }

 private:
  void run();
  void deliver(const std::string& payload);

  std::string conninfo_;
  std::mutex mutex_;
  std::multimap<std::string, std::weak_ptr<http::EventStream>> subscribers_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> listening_{false};
  std::thread thread_;
  Watcher watcher_;
  struct Channel {
    std::string name;
    ChannelHandler handler;
    std::function<void()> ticker;
  };
  std::vector<Channel> channels_;
};

}  // namespace vesklar::notifications
