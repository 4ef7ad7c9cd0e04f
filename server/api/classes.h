#pragma once

// What the live-class endpoint files share: finding the class and who is asking (its coach, a seat, or
// nobody in particular), and answering changes to every instance's streams.

#include <boost/json/object.hpp>

#include <optional>
#include <string>

#include "api/endpoint.h"
#include "classes/video_room.h"

namespace vesklar::api {

struct ClassRow {
  std::string code;     // upper case
  std::string coachId;
};

// The class named by the first path parameter; 404 class_not_found.
ClassRow requireClass(db::Connection& conn, const std::string& pathCode);
// The same, and the user must be its coach (403 class_coach_required).
ClassRow requireOwnClass(Call& call);

struct Seat {
  std::string id;
  std::string name;
  std::optional<std::string> userId;
};
// The seat whose credential is `token` in this class, not removed: 403 seat_removed for a removed
// one, 403 seat_invalid for an unknown one.
Seat requireSeat(db::Connection& conn, const std::string& code, const std::string& token);

// A class route that anyone may call (students and guests carry their seat in the body): the local
// server answers 409 cloud_session, then a pooled connection is held for the call. The user is read
// when the request carries a token (401 for a bad one), else empty.
struct ClassCall {
  Context& ctx;
  db::Connection& conn;
  std::optional<AuthUser> user;
  http::Request& req;
  boost::json::object body() const { return parseOptionalBody(req); }
};
using ClassFn = http::Response (*)(ClassCall&);
http::Handler classEndpoint(Context& ctx, ClassFn fn);

// The coach when the request is theirs (a signed-in user who owns the class), else the seat of
// body[`seat`]. 403 as requireSeat.
struct Speaker {
  bool coach = false;
  Seat seat;
};
Speaker requireSpeaker(ClassCall& call, const ClassRow& cls);

// The video service from the command line (unavailable when any part is missing).
classes::VideoConfig videoConfig(const Context& ctx);

}  // namespace vesklar::api
