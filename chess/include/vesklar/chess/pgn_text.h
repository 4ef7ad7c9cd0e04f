#pragma once
// The small rules around PGN text: recognising pasted PGN, decoding files, download names, clock
// times as text and engine lines as a PGN fragment.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesklar::chess {

// A tag opening (`[Event "`) or a numbered move (`12. e4`, `1.Nf3`) somewhere in the text.
bool looksLikePgn(std::string_view text);

bool isValidUtf8(std::string_view bytes);
std::string windows1252ToUtf8(std::string_view bytes);
// UTF-8 read strictly (a leading byte-order mark dropped); Windows-1252 when that fails.
std::string decodePgnBytes(std::string_view bytes);

// A file name for a download: cleaned base name (or the fallback) plus ".pgn".
std::string downloadName(std::string_view base, std::string_view fallback);

// `W130`: the side's letter, hours and two-digit minutes.
std::string clockAsText(double seconds, std::string_view sideLetter);
// `1:02:03.25`: hours, minutes and seconds with up to three decimals when not whole.
std::string formatClock(double seconds);

// The lines of an engine (UCI moves from `fen`) as a PGN fragment to merge at the current node;
// nothing when there are no lines, the position does not load, or a line has no legal first move.
std::optional<std::string> engineLinesToPgn(std::string_view fen, const std::vector<std::vector<std::string>>& lines);

}  // namespace vesklar::chess
