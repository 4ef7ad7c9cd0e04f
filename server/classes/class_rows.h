#pragma once

// A class as its people see it, read from its rows: the view (board, seats, hands, driver, watching),
// the current question as the coach and as students see it, and the chat. The endpoints answer with
// these and the fan-out writes them to the streams, so both always agree.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace vesklar::classes {

inline constexpr int kChatHistory = 200;
// How long a watcher row counts without being refreshed by its instance.
inline constexpr int kWatcherStaleSeconds = 60;

// Upper case; "" unless eight letters or digits.
std::string normaliseCode(std::string_view code);
// Eight characters without the ones people confuse (0/O, 1/I/L).
std::string newCode();

// The class view; nothing when the class does not exist. `version` is the row's version.
struct View {
  boost::json::object json;
  long long version = 0;
  std::string coachId;
};
std::optional<View> readView(db::Connection& conn, const std::string& code, bool video);
// The current question or null: students get no answers, and the solution and the grouped results
// only once revealed; the coach gets everything.
boost::json::value readQuiz(db::Connection& conn, const std::string& code, bool forCoach);
// The last kChatHistory messages, oldest first.
boost::json::array readChat(db::Connection& conn, const std::string& code);
std::optional<boost::json::object> readMessage(db::Connection& conn, const std::string& messageId);

// Tells every instance what changed (NOTIFY vesklar_class {code, version, what[, id]}) and gives the
// class's new version. `what`: state (sent at once), seats (hands, presence: held back a moment),
// chat (with the message id), quiz, closed.
long long publish(db::Connection& conn, const std::string& code, std::string_view what, const std::string& id = {});

// One Server-Sent Events frame.
std::string frame(std::string_view event, const boost::json::value& data);

}  // namespace vesklar::classes
