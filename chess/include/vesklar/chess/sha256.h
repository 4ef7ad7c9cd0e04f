#pragma once
// SHA-256, for the node positions' fenHash.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesklar::chess {

std::array<std::uint8_t, 32> sha256(std::string_view data);
std::string sha256Hex(std::string_view data);
// Lower-case hex SHA-256 of a position's first four FEN fields, as the tree stores it.
std::string fenHash(std::string_view fen);

}  // namespace vesklar::chess
