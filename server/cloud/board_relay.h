#pragma once

// A desktop's viewers of a live board, which the cloud follows: one event stream from the cloud per
// game (and cloud session), whatever the number of local viewers, each of its frames handed to every
// one of them. The upstream ends once its last viewer has gone; when the cloud ends it, the viewers'
// streams end too and their clients come back (opening a new one).

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/message.h"

namespace vesklar::cloud {

class BoardRelay {
 public:
  BoardRelay() = default;
  BoardRelay(const BoardRelay&) = delete;
  ~BoardRelay();
  // Ends every upstream and waits for their readers.
  void stop();

  // How the cloud answered the opening of a game's stream: 200 (the viewer was added and gets the
  // game's state at once), the cloud's refusal (status and code), or 0 when it could not be reached.
  struct Opening {
    int status = 0;
    std::string code;
  };
  // `streamUrl`: the cloud's board stream, its token included.
  Opening watch(const std::string& streamUrl, const std::shared_ptr<http::EventStream>& viewer);

 private:
  struct Upstream;
  void read(std::string streamUrl, std::shared_ptr<Upstream> upstream);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::shared_ptr<Upstream>> upstreams_;  // by stream address
  int readers_ = 0;
  bool stopping_ = false;
};

}  // namespace vesklar::cloud
