#include "cloud/board_relay.h"

#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <thread>

#include "http/client.h"

namespace vesklar::cloud {

namespace json = boost::json;

namespace {

// The cloud sends a heartbeat every 25 s: a longer silence is a connection lost on the way.
constexpr auto kIdleTimeout = std::chrono::seconds(60);
// How long a viewer waits for the cloud to answer the stream's opening.
constexpr auto kOpeningTimeout = std::chrono::seconds(15);
constexpr const char* kBoardKey = "board";  // only the newest pending board matters (as on the cloud)

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct BoardRelay::Upstream {
  enum class State { Opening, Open, Ended } state = State::Opening;
  Opening opening;
  std::vector<std::weak_ptr<http::EventStream>> viewers;
  // The newest board (or gone) event, for viewers who join later; its serverNow is moved on by the
  // time since it came, so that their clocks stay right.
  std::string lastEvent, lastId, lastData;
  std::int64_t lastAt = 0;
};

BoardRelay::~BoardRelay() { stop(); }

void BoardRelay::stop() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  for (auto& [url, upstream] : upstreams_)
    for (const auto& w : upstream->viewers)
      if (auto viewer = w.lock()) viewer->close();
  changed_.wait(lock, [this] { return readers_ == 0; });
}

BoardRelay::Opening BoardRelay::watch(const std::string& streamUrl, const std::shared_ptr<http::EventStream>& viewer) {
  std::unique_lock lock(mutex_);
  if (stopping_) return {};
  auto& slot = upstreams_[streamUrl];
  if (!slot || slot->state == Upstream::State::Ended) {
    slot = std::make_shared<Upstream>();
    ++readers_;
    std::thread(&BoardRelay::read, this, streamUrl, slot).detach();  // stop() waits for it
  }
  const std::shared_ptr<Upstream> upstream = slot;
  upstream->viewers.push_back(viewer);
  changed_.wait_for(lock, kOpeningTimeout, [&] { return upstream->state != Upstream::State::Opening; });
  if (upstream->state == Upstream::State::Open) {
    if (!upstream->lastEvent.empty()) {
      std::string data = upstream->lastData;
      boost::system::error_code ec;
      json::value parsed = json::parse(data, ec);
      if (!ec && parsed.is_object())
        if (json::value* serverNow = parsed.as_object().if_contains("serverNow"); serverNow && serverNow->is_int64()) {
          *serverNow = serverNow->as_int64() + (nowMs() - upstream->lastAt);
          data = json::serialize(parsed);
        }
      viewer->replace(kBoardKey, "event: " + upstream->lastEvent + (upstream->lastId.empty() ? "" : "\nid: " + upstream->lastId) +
                                     "\ndata: " + data + "\n\n");
    }
    return {200, {}};
  }
  std::erase_if(upstream->viewers, [&](const auto& w) { return w.lock() == viewer; });
  if (upstream->state == Upstream::State::Opening) return {};  // the cloud is too slow: away for this viewer
  return upstream->opening.status == 200 ? Opening{} : upstream->opening;
}

// The upstream's own thread, until the cloud ends the stream, the last viewer goes or the relay stops.
void BoardRelay::read(std::string streamUrl, std::shared_ptr<Upstream> upstream) {
  Opening opening;
  try {
    const http::ClientResponse end = http::readEventStream(
        streamUrl, {},
        [&](const http::ClientResponse& head) {
          std::lock_guard lock(mutex_);
          upstream->opening.status = head.status;
          if (head.status == 200) upstream->state = Upstream::State::Open;
          changed_.notify_all();
        },
        [&](const http::StreamEvent& event) {
          if (event.event != "board" && event.event != "gone") return;
          const std::string frame =
              "event: " + event.event + (event.id.empty() ? "" : "\nid: " + event.id) + "\ndata: " + event.data + "\n\n";
          std::lock_guard lock(mutex_);
          upstream->lastEvent = event.event;
          upstream->lastId = event.id;
          upstream->lastData = event.data;
          upstream->lastAt = nowMs();
          for (const auto& w : upstream->viewers)
            if (auto viewer = w.lock()) viewer->replace(kBoardKey, frame);
        },
        [&] {
          std::lock_guard lock(mutex_);
          std::erase_if(upstream->viewers, [](const auto& w) {
            auto viewer = w.lock();
            return !viewer || viewer->closed();
          });
          return !stopping_ && !upstream->viewers.empty();
        },
        kIdleTimeout);
    opening.status = end.status;
    boost::system::error_code ec;
    const json::value body = json::parse(end.body, ec);
    if (!ec && body.is_object())
      if (const json::value* code = body.as_object().if_contains("code"); code && code->is_string())
        opening.code = std::string(code->as_string());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vesklar-server: a live board's stream from the cloud ended: %s\n", e.what());
  }
  std::lock_guard lock(mutex_);
  if (upstream->state == Upstream::State::Opening) upstream->opening = opening;
  upstream->state = Upstream::State::Ended;
  // Its viewers' clients come back and open a new one.
  for (const auto& w : upstream->viewers)
    if (auto viewer = w.lock()) viewer->close();
  if (auto it = upstreams_.find(streamUrl); it != upstreams_.end() && it->second == upstream) upstreams_.erase(it);
  --readers_;
  changed_.notify_all();
}

}  // namespace vesklar::cloud
