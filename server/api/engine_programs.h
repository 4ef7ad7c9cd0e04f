#pragma once

// What the engine families share: the engines of this server a user may run, and the rows of the
// engines linked to this computer.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/context.h"
#include "db/connection.h"

namespace vesklar::api {

// Linked engines are this computer's: the account server refuses their routes with this code.
inline constexpr const char* kEnginesLocalOnly = "engines_local_only";

bool isCloud(const Context& ctx);

// The server engines this user may use: ids with the program that runs them.
std::vector<std::pair<std::string, std::string>> serverEngines(Context& ctx, db::Connection& conn,
                                                                const std::string& userId);

// SQL text with the linked-engine columns in place of "{columns}".
std::string withLinkedColumns(std::string_view sql);
// The program of a linked-engine row read with those columns: its path, then its arguments.
std::vector<std::string> linkedArgv(const db::Result& rows, int row);

// Reads the engines marked shared into this computer's provider offer.
void refreshOffer(Context& ctx, db::Connection& conn);

}  // namespace vesklar::api
