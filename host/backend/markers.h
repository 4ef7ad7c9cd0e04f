#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace vesklar::host {

inline constexpr quint16 kDefaultApiPort = 3199;

// The port of a ready line's value: an optional "+", digits only, 1..65535; anything else (an empty
// value included) falls back to the default port, which is where the server listens unless told.
quint16 parseReadyPort(const QString& value);

// What one chunk of the server's output announces. Phase lines count only before readiness;
// the first ready line of the chunk counts, later ones are not examined.
struct ChunkMarkers {
  QStringList phases;
  std::optional<quint16> readyPort;
};
ChunkMarkers scanChunk(const QString& text, bool readySeen);

}  // namespace vesklar::host
