#pragma once
// Reading PGN. One game (the client's reading of a pasted or merged PGN), and a streaming reader
// for whole files (the server's import): constant memory whatever the file size, many games,
// tolerant (a broken game is counted and skipped, the next one is read).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "vesklar/chess/node.h"

namespace vesklar::chess {

struct PgnNode {
  int tempId = 0;
  int parentTempId = -1;  // -1 for the first moves
  std::string san, uci;
  std::string fenAfter;  // four fields
  std::uint64_t keyAfter = 0;  // Position::key() after the move
  int moveNumber = 1;
  bool isWhiteMove = true;
  bool isMainLine = false;
  int orderIndex = 0;
  std::optional<int> nag, nag2;
  std::optional<std::string> commentBefore, commentAfter;
  std::optional<CbAnnotations> cbAnnotations;
};

// The first token that reads as a move but cannot be played where it stands ("Ke3" with the king on
// e1). The reader goes on past it, but what it reads after it is no longer the game as written.
struct PgnIllegalMove {
  std::string token;        // as written, without its move number
  int moveNumber = 1;       // of the position it was tried in
  bool white = true;        // the side to move there
  bool inVariation = false;
  int line = 1, column = 1;  // in the game's text, from 1
  std::size_t nodesBefore = 0;  // the nodes read before it (a prefix of `nodes`)
};

struct PgnGame {
  std::vector<std::pair<std::string, std::string>> headers;  // file order; a repeated tag overwrites
  std::string startingFen;                                    // the FEN tag trimmed, or the standard start
  std::optional<std::string> startingComment;
  std::vector<PgnNode> nodes;
  int skippedTokens = 0;  // tokens that were not legal moves
  std::optional<PgnIllegalMove> illegalMove;
  int firstLine = 1;  // where the game's text starts in its file (the streaming reader)
  const std::string* header(std::string_view name) const;
};

struct PgnReadOptions {
  // Also keep [%eval], [%csl] and [%cal] in cbAnnotations (the server's import); the client keeps
  // only the clock and other symbols.
  bool keepCommands = false;
  // The streaming reader only splits the text into games and counts them (stats().games), reading no
  // moves and calling nothing: the count of a file before its import.
  bool countOnly = false;
};

// One game: text after the first game is ignored. Nothing when the start position cannot be loaded.
std::optional<PgnGame> readPgnGame(std::string_view text, const PgnReadOptions& options = {});

enum class PgnEncoding { Utf8, Windows1252, Auto };

struct PgnStreamStats {
  std::size_t games = 0;    // handed to the callback
  std::size_t skipped = 0;  // broken games: unloadable start or oversized
};

// Feed bytes in chunks of any size; each complete game goes to the callback (return false to stop).
// Memory stays at the size of one game. With Auto encoding a game whose bytes are not UTF-8 is read
// as Windows-1252 (a whole file can be checked first with isValidUtf8 for a file-wide choice).
class PgnStreamReader {
 public:
  using Callback = std::function<bool(PgnGame&)>;
  PgnStreamReader(PgnReadOptions options, PgnEncoding encoding, Callback onGame);
  void feed(const char* data, std::size_t size);
  void finish();
  const PgnStreamStats& stats() const { return stats_; }
  bool stopped() const { return stopped_; }

  static constexpr std::size_t MAX_GAME_BYTES = 8u << 20;

 private:
  void line(std::string_view line);
  void movetext(std::string_view line, std::ptrdiff_t base);
  void flush();

  PgnReadOptions options_;
  PgnEncoding encoding_;
  Callback onGame_;
  PgnStreamStats stats_;
  std::string pending_;  // an incomplete last line
  std::string game_;     // the lines of the current game
  std::vector<std::string> tagNames_;
  bool inMovetext_ = false;
  bool oversized_ = false;
  bool stopped_ = false;
  bool firstLine_ = true;
  int lineNumber_ = 0;     // of the line being read
  bool lastWasCr_ = false;
  int gameFirstLine_ = 1;  // of the current game's first line
  // Where the current game's movetext stands at the end of the last line.
  bool inComment_ = false;
  std::size_t depth_ = 0;
  bool afterResult_ = false;
  std::ptrdiff_t resultEnd_ = 0;  // in game_, just after the result
};

// Whole-tag-pair line: `[Name "value"]` with optional white space around.
bool parseTagLine(std::string_view line, std::string* name, std::string* value);

}  // namespace vesklar::chess

namespace vesklar::chess {

// A read game as a node list (ids are the temp ids as text; fenHash filled) and as a game
// record's starting FEN: nothing for the standard start, else six fields.
NodeList pgnNodesToList(const PgnGame& game);
// The same for imports, which read millions of nodes: takes the texts of the game's nodes instead of
// copying them (its nodes are left empty) and leaves fenHash empty (stored trees do not keep it).
NodeList pgnNodesToList(PgnGame&& game);
std::optional<std::string> gameStartingFen(std::string_view rootFen);

}  // namespace vesklar::chess
