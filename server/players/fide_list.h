#pragma once

// FIDE's combined rating list as published in plain text: a header line naming the columns, then one
// fixed-width line per player. The columns are found by the header's labels, so a list that moves or
// widens a column still reads. The XML form and zipped lists read too. No I/O.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesklar::players {

struct FideListPlayer {
  std::int64_t fideId = 0;
  std::string name;  // UTF-8 ("Carlsen, Magnus")
  std::string federation, sex, title;
  std::optional<int> birthYear, rating, rapidRating, blitzRating;
};

struct FideList {
  std::vector<FideListPlayer> players;
  int skipped = 0;  // lines without a usable id or name
};

// The list as FIDE publishes it: that text, or its XML form (<playerslist>), either of them also in a
// zip archive. Throws std::invalid_argument when none of them can be read (text without a header with
// at least "ID Number" and "Name", XML without a playerslist, a damaged archive).
FideList readFideList(std::string_view data);

// Lower-case words of a name without accents, each preceded by a space (" carlsen magnus"): the
// form the player search matches typed words against, as word starts.
std::string foldedName(std::string_view name);

}  // namespace vesklar::players
