/*
 * Request helpers for header and query lookup, percent decoding, the EventStream frame queue and
 * Response factories. Producers push or replace frames under the mutex and then call the waker
 * outside it; the connection drains the queue with take. Overflowing the queue empties it and
 * closes the stream.
 */
#include "http/message.h"

#include <algorithm>

#include <boost/json.hpp>

namespace vesklar::http {

// The comparison is exact, and stored names are lower case, so callers must pass lower-case names.
std::string Request::header(std::string_view lowerName) const {
  for (const auto& [name, value] : headers)
    if (name == lowerName) return value;
  return {};
}

// Names are decoded before comparing, and the first match wins. For "x=1&y=a%20b", "y" gives "a
// b"; a bare "y" gives ""; an absent name gives nothing.
std::optional<std::string> Request::queryParam(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    const auto eq = pair.find('=');
    if (percentDecode(pair.substr(0, eq)) == name)
      return eq == std::string_view::npos ? std::string{} : percentDecode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

// '+' becomes a space. A '%' not followed by two hex digits, such as a trailing "%4", is copied as
// it stands.
std::string percentDecode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() + 0 && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

void EventStream::push(std::string frame) {
  bool overflow = false;
  {
    std::lock_guard lock(mutex_);
    pending_.emplace_back(std::string(), std::move(frame));
    // The 513th unsent frame overflows the queue.
    overflow = pending_.size() > kMaxPending;
    if (overflow) pending_.clear();  // half a history is worse than none: the client starts again
  }
  // closed_ is atomic, so it may be set outside the lock.
  if (overflow) closed_ = true;
  wake();
}

void EventStream::replace(const std::string& key, std::string frame) {
  {
    std::lock_guard lock(mutex_);
    // A queued frame with the same key is overwritten in place and keeps its place in the queue.
    auto queued = std::find_if(pending_.begin(), pending_.end(), [&](const auto& p) { return p.first == key; });
    if (queued != pending_.end()) {
      queued->second = std::move(frame);
    } else {
      pending_.emplace_back(key, std::move(frame));
      if (pending_.size() > kMaxPending) {
        pending_.clear();
        closed_ = true;
      }
    }
  }
  wake();
}

void EventStream::close() {
  closed_ = true;
  wake();
}

// Frames come out in queue order, and their keys are dropped.
std::vector<std::string> EventStream::take() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(pending_.size());
  for (auto& p : pending_) out.push_back(std::move(p.second));
  pending_.clear();
  return out;
}

void EventStream::setWaker(std::function<void()> waker) {
  std::lock_guard lock(mutex_);
  waker_ = std::move(waker);
}

// The waker is copied under the lock but called outside it, so it can call back into the stream,
// for example take, without deadlocking on the non-recursive mutex.
void EventStream::wake() {
  std::function<void()> waker;
  {
    std::lock_guard lock(mutex_);
    waker = waker_;
  }
  if (waker) waker();
}

Response Response::json(int status, const boost::json::value& value) {
  Response res;
  res.status = status;
  res.body = boost::json::serialize(value);
  return res;
}

Response Response::noContent() {
  Response res;
  res.status = 204;
  // A 204 response leaves its content type empty.
  res.contentType.clear();
  return res;
}

}  // namespace vesklar::http
