#pragma once
// The JSON forms of the core's records, as the server and the interface exchange them.

#include <functional>
#include <string>

#include "json.h"
#include "vesklar/chess/merge_pgn.h"
#include "vesklar/chess/pgn_reader.h"
#include "vesklar/chess/pgn_writer.h"
#include "vesklar/chess/tree.h"

namespace vesklar::cli {

chess::NodeList nodesFromJson(const Json& array);
// The input record of `origins` the node came from keeps its other members (tags, server fields).
Json nodeToJson(const chess::Node& node, const Json& origins);
// One game as POST /open-pgn answers it.
void writeOpenPgnGame(const chess::PgnGame& game, std::string& out);
chess::PgnHeaders headersFromJson(const Json& game);
// Runs one operation request ({"op": ...}) and answers its result or {"error": {...}}.
Json runOperation(const Json& request);

}  // namespace vesklar::cli
