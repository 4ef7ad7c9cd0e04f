/*
 * Keeps a chess game as a start position, a current position and a list of plies, each holding the
 * position before it and the move played. Moves enter through playMove, which describes the move,
 * records the ply and bumps a repetition count keyed by keyWithEp; undo reverses both steps. Loads
 * and board edits go through restart, which drops the history and the counts and makes the current
 * position the new start. headers and pgn build PGN tags and movetext, the latter by replaying
 * plies from the start.
 */
#include "vesklar/chess/game.h"

namespace vesklar::chess {

// Fills a MoveRecord from the position before the move; legal must hold pos's legal moves, which
// go on to moveToSanNoSuffix. A null move gets only colour, FENs, lan, san "--" and flags "-".
// Flags: n quiet normal move, c capture other than en passant, b pawn double step, e en passant, p
// promotion, k or q castling by direction; a capturing promotion gets "cp".
MoveRecord describeMove(const Position& pos, Move m, const MoveList& legal) {
  MoveRecord r;
  r.move = m;
  r.color = pos.sideToMove();
  r.before = pos.fen();
  Position next = pos;
  next.doMove(m);
  r.after = next.fen();
  r.lan = moveToUci(m);
  if (m.isNull()) {
    r.san = "--";
    r.flags = "-";
    return r;
  }
  r.from = m.from();
  r.to = m.to();
  r.piece = typeOf(pos.pieceOn(m.from()));
  r.san = moveToSanNoSuffix(pos, m, legal) + checkSuffix(next);
  if (m.kind() == MK_EN_PASSANT) r.captured = PAWN;
  else if (m.kind() != MK_CASTLING && pos.pieceOn(m.to()) != NO_PIECE) r.captured = typeOf(pos.pieceOn(m.to()));
  r.promotion = m.promotion();
  // An XOR of 16 means the squares differ by exactly 16, two ranks on one file with eight squares
  // per rank.
  const bool doubleStep = r.piece == PAWN && (m.to() ^ m.from()) == 16;
  if (r.captured == NO_PIECE_TYPE && !doubleStep && m.kind() == MK_NORMAL) r.flags += 'n';
  if (r.captured != NO_PIECE_TYPE && m.kind() != MK_EN_PASSANT) r.flags += 'c';
  if (doubleStep) r.flags += 'b';
  if (m.kind() == MK_EN_PASSANT) r.flags += 'e';
  if (m.kind() == MK_PROMOTION) r.flags += 'p';
  if (m.kind() == MK_CASTLING) r.flags += m.to() > m.from() ? 'k' : 'q';
  return r;
}

Game::Game() { restart(Position()); }

// Every call wipes history and repetition counts and records the new position once, so threefold
// counting starts over after any load or edit.
void Game::restart(const Position& pos) {
  start_ = pos;
  pos_ = pos;
  plies_.clear();
  seen_.clear();
  seen_[pos_.keyWithEp()] = 1;
}

// On a failed check the game is left unchanged and error, if given, receives the message; the
// result of setFen is not checked.
bool Game::load(std::string_view fen, std::string* error) {
  FenCheck check = validateFen(fen);
  if (!check.ok) {
    if (error) *error = check.error;
    return false;
  }
  Position p;
  p.setFen(fen);
  restart(p);
  return true;
}

// Unlike restart, reset also drops the headers.
void Game::reset() {
  restart(Position());
  headers_.clear();
}

// The move is not checked for legality here, so callers must pass a legal move; a record is
// returned in every case.
std::optional<MoveRecord> Game::playMove(Move m) {
  MoveList legal;
  generateLegal(pos_, legal);
  MoveRecord r = describeMove(pos_, m, legal);
  // The ply stores a full copy of the earlier position, which undo restores.
  plies_.push_back({pos_, m});
  pos_.doMove(m);
  ++seen_[pos_.keyWithEp()];
  return r;
}

// When the exact from, to and promotion triple is not legal and a promotion piece was given, the
// same squares are retried without it and accepted only if that move is not a promotion. The error
// text is a JSON-like object naming the squares and any promotion letter.
std::optional<MoveRecord> Game::move(Square from, Square to, PieceType promotion, std::string* error) {
  Move m = findLegal(pos_, from, to, promotion);
  // a promotion letter given with an ordinary move is ignored
  if (m.isNone() && promotion != NO_PIECE_TYPE) {
    Move plain = findLegal(pos_, from, to, NO_PIECE_TYPE);
    if (!plain.isNone() && plain.kind() != MK_PROMOTION) m = plain;
  }
  if (m.isNone()) {
    if (error) {
      *error = "Invalid move: {\"from\":\"" + squareName(from) + "\",\"to\":\"" + squareName(to) + "\"";
      if (promotion != NO_PIECE_TYPE) *error += std::string(",\"promotion\":\"") + pieceTypeLetter(promotion) + "\"";
      *error += "}";
    }
    return std::nullopt;
  }
  return playMove(m);
}

std::optional<MoveRecord> Game::move(std::string_view san, bool strict, std::string* error) {
  // Only a null move in check is refused before SAN parsing; otherwise "--" goes to parseSan like
  // any move.
  if (san == "--" && pos_.inCheck()) {
    if (error) *error = "Null move not allowed when in check";
    return std::nullopt;
  }
  Move m = parseSan(pos_, san, strict ? SanReading::Strict : SanReading::Permissive);
  if (m.isNone()) {
    if (error) *error = "Invalid move: " + std::string(san);
    return std::nullopt;
  }
  return playMove(m);
}

// Decrements the current position's repetition count, erasing it at zero, before stepping back,
// mirroring the increment in playMove.
bool Game::undo() {
  if (plies_.empty()) return false;
  auto it = seen_.find(pos_.keyWithEp());
  if (it != seen_.end() && --it->second == 0) seen_.erase(it);
  pos_ = plies_.back().before;
  plies_.pop_back();
  return true;
}

// SQ_NONE and NO_PIECE_TYPE each turn off their filter.
std::vector<MoveRecord> Game::moves(Square onlyFrom, PieceType onlyPiece) const {
  MoveList legal;
  generateLegal(pos_, legal);
  std::vector<MoveRecord> out;
  for (Move m : legal) {
    if (onlyFrom != SQ_NONE && m.from() != onlyFrom) continue;
    if (onlyPiece != NO_PIECE_TYPE && typeOf(pos_.pieceOn(m.from())) != onlyPiece) continue;
    out.push_back(describeMove(pos_, m, legal));
  }
  return out;
}

// Legal moves are regenerated at every stored position, so cost grows with game length.
std::vector<MoveRecord> Game::history() const {
  std::vector<MoveRecord> out;
  out.reserve(plies_.size());
  for (const auto& ply : plies_) {
    MoveList legal;
    generateLegal(ply.before, legal);
    out.push_back(describeMove(ply.before, ply.move, legal));
  }
  return out;
}

// Refuses squares outside 0 to 63, NO_PIECE, and a king whose colour already has a king on another
// square; placing a king on its own king's square passes. A successful edit restarts the game,
// discarding its moves.
bool Game::put(Square s, Piece p) {
  if (s < 0 || s >= 64 || p == NO_PIECE) return false;
  if (typeOf(p) == KING && (pos_.pieces(colorOf(p), KING) & ~bb(s))) return false;
  Position edited = pos_;
  edited.put(s, p);
  edited.refresh();
  restart(edited);
  return true;
}

// An off-board or empty square returns NO_PIECE and leaves the game as it was.
Piece Game::remove(Square s) {
  if (s < 0 || s >= 64) return NO_PIECE;
  Piece p = pos_.pieceOn(s);
  if (p == NO_PIECE) return p;
  Position edited = pos_;
  edited.remove(s);
  edited.refresh();
  restart(edited);
  return p;
}

// The new start is a board with no pieces at all, kings included; headers are dropped too.
void Game::clear() {
  Position empty;
  empty.clear();
  empty.refresh();
  restart(empty);
  headers_.clear();
}

bool Game::isCheckmate() const { return pos_.inCheck() && countLegal(pos_) == 0; }
bool Game::isStalemate() const { return !pos_.inCheck() && countLegal(pos_) == 0; }

// True only for kings alone, kings plus one knight or one bishop, or any number of bishops of
// either colour all standing on one square colour; two knights count as sufficient.
bool Game::isInsufficientMaterial() const {
  const Bitboard all = pos_.pieces();
  const Bitboard kings = pos_.pieces(KING);
  const Bitboard others = all & ~kings;
  if (!others) return true;
  if (!moreThanOne(others) && (others & (pos_.pieces(KNIGHT) | pos_.pieces(BISHOP)))) return true;
  if (others == pos_.pieces(BISHOP)) return !(others & LIGHT_SQUARES) || !(others & ~LIGHT_SQUARES);
  return false;
}

// The start position and every position reached count, keyed with en passant state.
bool Game::isThreefoldRepetition() const {
  auto it = seen_.find(pos_.keyWithEp());
  return it != seen_.end() && it->second >= 3;
}

bool Game::isDraw() const {
  return isDrawByFiftyMoves() || isStalemate() || isInsufficientMaterial() || isThreefoldRepetition();
}

// An existing name keeps its place in the list and only its value changes.
void Game::setHeader(const std::string& name, const std::string& value) {
  for (auto& h : headers_)
    if (h.first == name) {
      h.second = value;
      return;
    }
  headers_.emplace_back(name, value);
}

// Names must match exactly, case included, and only the first match is removed.
void Game::removeHeader(const std::string& name) {
  for (auto it = headers_.begin(); it != headers_.end(); ++it)
    if (it->first == name) {
      headers_.erase(it);
      return;
    }
}

// The seven standard tags come first in fixed order with their stored value or default, then SetUp
// and FEN when the start differs from START_FEN, then the other stored headers in insertion order.
// A stored header whose name was already emitted is skipped, so a stored FEN appears only when the
// start is standard.
std::vector<std::pair<std::string, std::string>> Game::headers() const {
  static const char* const roster[7][2] = {{"Event", "?"}, {"Site", "?"},  {"Date", "????.??.??"},
                                           {"Round", "?"}, {"White", "?"}, {"Black", "?"},
                                           {"Result", "*"}};
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& r : roster) {
    std::string value = r[1];
    for (const auto& h : headers_)
      if (h.first == r[0]) value = h.second;
    out.emplace_back(r[0], value);
  }
  const std::string startFen = start_.fen();
  if (startFen != START_FEN) {
    out.emplace_back("SetUp", "1");
    out.emplace_back("FEN", startFen);
  }
  for (const auto& h : headers_) {
    bool known = false;
    for (const auto& o : out) known = known || o.first == h.first;
    if (!known) out.push_back(h);
  }
  return out;
}

namespace {

// A quote or backslash in a value would end the tag early or swallow its closing quote; a line
// break would split it.
std::string tagValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    out += c == '\n' || c == '\r' ? ' ' : c;
  }
  return out;
}

}  // namespace

// Writes the tags, a blank line, then the moves replayed from start_ and the Result tag's value.
// With maxWidth above 0, lines break between pieces so none passes maxWidth unless one piece alone
// is longer; 0 or less keeps all movetext on one line.
std::string Game::pgn(int maxWidth, std::string_view newline) const {
  std::string out;
  std::string result = "*";
  for (const auto& [name, value] : headers()) {
    out += "[" + name + " \"" + tagValue(value) + "\"]";
    out += newline;
    if (name == "Result") result = value;
  }
  out += newline;
  std::vector<std::string> tokens;
  Position pos = start_;
  for (size_t i = 0; i < plies_.size(); ++i) {
    const auto& ply = plies_[i];
    if (pos.sideToMove() == WHITE) tokens.push_back(std::to_string(pos.fullmoveNumber()) + ".");
    else if (i == 0) tokens.push_back(std::to_string(pos.fullmoveNumber()) + "...");
    tokens.push_back(moveToSan(pos, ply.move));
    pos.doMove(ply.move);
  }
  tokens.push_back(result);
  std::string line;
  for (size_t i = 0; i < tokens.size(); ++i) {
    // a move number stays on the line of its move
    std::string piece = tokens[i];
    // A number token, ending in "." or "...", joins the move after it so the pair wraps as one
    // piece; the bound keeps the final result token out.
    if (piece.back() == '.' && i + 1 < tokens.size() - 1) piece += " " + tokens[++i];
    // With maxWidth 10, line "1. e4 e5" (8) plus space and "2. Nf3" (6) makes 15, so a new line
    // starts; an empty line never breaks.
    if (maxWidth > 0 && !line.empty() && int(line.size() + 1 + piece.size()) > maxWidth) {
      out += line;
      out += newline;
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += piece;
  }
  // The last line gets no trailing newline.
  out += line;
  return out;
}

}  // namespace vesklar::chess
