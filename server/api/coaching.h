#pragma once

// Who may do what in coaching: the relation between a coach and a student, a group member's role, and
// the person a body names. The coaching, assignment and group families check rights only through these.

#include <boost/json.hpp>

#include <string>

#include "db/connection.h"
#include "http/router.h"

namespace vesklar::api {

struct Context;

// The person a body names by `userId`, or by `emailOrNick` (an address or a user name): 404
// user_not_found when there is none (or they blocked the caller), 400 invite_self for the caller.
std::string namedPerson(db::Connection& conn, const boost::json::object& body, const std::string& callerId);

// A student who just accepted a coach gets the coach's default goals when they have none of their own,
// logged as changed by the coach.
void giveDefaultGoals(db::Connection& conn, const std::string& coachId, const std::string& studentId);

// 403 not_your_student unless `studentId` accepted `coachId` as coach.
void requireStudent(db::Connection& conn, const std::string& coachId, const std::string& studentId);

enum class GroupRole { Reader = 1, Editor = 2, Admin = 3 };
// "reader", "editor", "admin"; false for anything else.
bool parseGroupRole(std::string_view text, GroupRole& role);

// The caller's role in a group they accepted: 404 group_not_found for strangers (and bad ids), 403
// group_invite_pending for someone invited who has not accepted, 403 group_read_only or
// group_admin_required when the role is below `needed`.
GroupRole requireGroupRole(db::Connection& conn, const std::string& groupId, const std::string& userId,
                           GroupRole needed);

// Tells a user of something through their event streams (kind and a JSON payload).
void notifyUser(db::Connection& conn, const std::string& userId, const char* kind, const boost::json::object& payload);

// A member who joins a group later gets the group's work still open (not cancelled, not past due);
// inside the caller's transaction.
void giveOpenGroupWork(db::Connection& conn, const std::string& groupId, const std::string& userId);

// A card in a group's chat written by the server (shared collections, homework).
void postGroupCard(db::Connection& conn, const std::string& groupId, const std::string& userId,
                   const boost::json::object& payload);

// The routes of invitations by code, of a coach's follow-up of one student and of coach notices;
// registerCoachingRoutes adds them.
void registerCoachingInviteRoutes(http::Router& router, Context& ctx);
void registerCoachingStudentRoutes(http::Router& router, Context& ctx);
void registerCoachingNoticeRoutes(http::Router& router, Context& ctx);

}  // namespace vesklar::api
