/*
 * Reads the server's start-up output one chunk at a time. Each line loses a trailing carriage
 * return and its outer white space; phase lines give their phase names in order, and the first
 * ready line gives the port to connect to.
 */
#include "backend/markers.h"

namespace vesklar::host {
namespace {

const QString kPhaseMarker = QStringLiteral("VESKLAR_PHASE");
const QString kReadyMarker = QStringLiteral("VESKLAR_READY");

QStringList trimmedLines(const QString& text) {
  QStringList lines;
  for (QString line : text.split(QLatin1Char('\n'))) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    lines.append(line.trimmed());
  }
  return lines;
}

}  // namespace

// Example: "+08080" gives 8080, while "-5", "8o80" and "70000" all give the default port.
quint16 parseReadyPort(const QString& value) {
  QString digits = value;
  if (digits.startsWith(QLatin1Char('+'))) digits.remove(0, 1);
  if (digits.isEmpty()) return kDefaultApiPort;
  for (QChar c : digits) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return kDefaultApiPort;
  }
  bool ok = false;
  const uint port = digits.toUInt(&ok);
  // Port 0 cannot be connected to, so it is treated like any other unusable value.
  if (!ok || port == 0 || port > 65535) return kDefaultApiPort;
  return static_cast<quint16>(port);
}

ChunkMarkers scanChunk(const QString& text, bool readySeen) {
  ChunkMarkers markers;
  // Once readiness has been seen, a chunk reports nothing more, not even phases.
  if (readySeen) return markers;
  const QStringList lines = trimmedLines(text);
  for (const QString& line : lines) {
    if (!line.startsWith(kPhaseMarker)) continue;
    const QString phase = line.mid(kPhaseMarker.size()).trimmed();
    if (!phase.isEmpty()) markers.phases.append(phase);
  }
  for (const QString& line : lines) {
    if (!line.startsWith(kReadyMarker)) continue;
    markers.readyPort = parseReadyPort(line.mid(kReadyMarker.size()).trimmed());
    break;
  }
  return markers;
}

}  // namespace vesklar::host
