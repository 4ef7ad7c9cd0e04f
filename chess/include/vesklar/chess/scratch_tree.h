#pragma once
// Scratch trees, the analysis board's: six-field positions, no open ends (every line's first move
// is its main move), nothing stored. Same answers and failures as the stored tree's operations.

#include <optional>
#include <string>
#include <string_view>

#include "vesklar/chess/pgn_reader.h"
#include "vesklar/chess/tree.h"

namespace vesklar::chess {

void normaliseScratch(NodeList& nodes);
struct ScratchAddRequest {
  std::optional<std::string> parentId;
  std::string from, to;
  char promotion = 0;
};
TreeResult<AddMoveOutcome> scratchAddMove(const NodeList& nodes, const std::string& startFen,
                                          const ScratchAddRequest& request, const std::string& newId);
TreeResult<NodeList> scratchPromote(const NodeList& nodes, const std::string& id);
TreeResult<DeleteOutcome> scratchDelete(const NodeList& nodes, const std::string& id);
TreeResult<NodeList> scratchTrimFrom(const NodeList& nodes, const std::string& id);
struct ScratchTrimBeforeOutcome {
  NodeList nodes;
  std::string startFen;
};
TreeResult<ScratchTrimBeforeOutcome> scratchTrimBefore(const NodeList& nodes, const std::string& startFen,
                                                       const std::string& id);

// Merges a read PGN game (its start and nodes; tempIds need not be indexes) into the board's tree at
// `anchorId` (nullopt: the start). Positions are matched by placement, side and castling, so an
// en-passant square nobody can take never keeps a game from joining. Moves already on the board keep
// what they have and only take what they lack; a PGN move that cannot be played is left out with
// everything below it. Fails with AnchorNotFound, PositionNotInPgn, or IllegalMove when the board's
// own position does not load.
struct ScratchMergeOutcome {
  NodeList nodes;
  int created = 0, updated = 0;
};
TreeResult<ScratchMergeOutcome> scratchMerge(const NodeList& nodes, const std::string& startFen,
                                             const std::optional<std::string>& anchorId, const PgnGame& game,
                                             const IdSource& freshId);

// A scratch tree sent to be stored: every move replayed from the start, so nothing the client says
// about positions, numbers, order or the main line is taken on trust. Refused, naming the first
// offending node, when an id is empty or repeated, a parent is missing, the parents form a cycle, a
// move (fromSquare/toSquare/promotion, else moveUci) is not legal where it stands, a sent moveSan is
// not the move's SAN, or a symbol is outside its class. The result is a stored tree: four-field
// positions, parents before children, siblings renumbered 0, 1, 2... in the order of their sent
// orderIndex (ties in list order), the main line rebuilt, blank comments as none, board squares and
// the input's fenHash dropped. Works without recursion, whatever the depth.
enum class ClientTreeFault { InvalidStart, InvalidId, DuplicateId, ParentNotFound, Cycle, IllegalMove, SanMismatch, SymbolOutOfClass };
std::string_view clientTreeFaultCode(ClientTreeFault fault);
struct ClientTreeError {
  ClientTreeFault fault = ClientTreeFault::IllegalMove;
  std::string nodeId;  // "" for the start
  int index = -1;      // in the list sent; -1 for the start
};
struct ClientTreeResult {
  NodeList nodes;
  std::optional<ClientTreeError> error;
  bool ok() const { return !error; }
};
ClientTreeResult replayClientTree(const NodeList& nodes, const std::string& startFen);

}  // namespace vesklar::chess
