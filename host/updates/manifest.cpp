/*
 * Reads update manifests and orders semantic versions. parseVersion turns text such as
 * "v1.2.3-beta.2+build" into three numeric parts and a list of pre-release identifiers, dropping
 * build metadata. compareVersions compares the numeric parts first and only then hands over to
 * comparePre. parseUpdateManifest checks the JSON, requires a parseable version and takes url and
 * signature from the top level or from the platforms entry for the key. updateEndpoints lists the
 * platform-specific manifest before the generic one, and callers try them in that order.
 */
#include "updates/manifest.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace vesklar::host {
namespace {

// Once parseVersion succeeds, core always holds exactly three numbers; pre is empty for a plain
// release.
struct Version {
  QList<qulonglong> core;
  QStringList pre;
};

std::optional<Version> parseVersion(QString text) {
  text = text.trimmed();
  // Only a lowercase leading v is dropped, so "V1.0.0" fails the pattern below.
  if (text.startsWith(QLatin1Char('v'))) text.remove(0, 1);
  // The build suffix after + is matched but not captured, so "1.2.3+a" and "1.2.3+b" compare
  // equal.
  static const QRegularExpression shape(
      QStringLiteral("^(\\d+)\\.(\\d+)\\.(\\d+)(?:-([0-9A-Za-z.-]+))?(?:\\+[0-9A-Za-z.-]+)?$"));
  const auto match = shape.match(text);
  if (!match.hasMatch()) return std::nullopt;
  Version v;
  for (int i = 1; i <= 3; ++i) v.core.append(match.captured(i).toULongLong());
  if (match.hasCaptured(4)) v.pre = match.captured(4).split(QLatin1Char('.'));
  return v;
}

int comparePre(const QStringList& a, const QStringList& b) {
  // A release is newer than any of its pre-releases.
  if (a.isEmpty() || b.isEmpty()) return a.isEmpty() == b.isEmpty() ? 0 : (a.isEmpty() ? 1 : -1);
  for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) {
    bool an = false, bn = false;
    const qulonglong av = a[i].toULongLong(&an), bv = b[i].toULongLong(&bn);
    if (an && bn && av != bv) return av < bv ? -1 : 1;
    // Numeric identifiers rank below alphanumeric ones. Text identifiers compare in QString
    // code-unit order, so "alpha" < "beta" but "Beta" < "alpha".
    if (an != bn) return an ? -1 : 1;
    if (!an && a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  // When every shared identifier is equal, the longer list is newer: "1.0.0-alpha" <
  // "1.0.0-alpha.1".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

std::optional<int> compareVersions(const QString& a, const QString& b) {
  const auto va = parseVersion(a), vb = parseVersion(b);
  if (!va || !vb) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    // Example: 1.10.0 against 1.9.5 stops at index 1 with 10 > 9 and answers 1, where a text
    // comparison would rank it older.
    if (va->core[i] != vb->core[i]) return va->core[i] < vb->core[i] ? -1 : 1;
  }
  return comparePre(va->pre, vb->pre);
}

Expected<UpdateManifest> parseUpdateManifest(const QByteArray& json, const QString& platformKey) {
  using Result = Expected<UpdateManifest>;
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    return Result::fail(QStringLiteral("el manifest d'actualització no és JSON vàlid"));
  }
  const QJsonObject o = document.object();
  UpdateManifest manifest;
  manifest.version = o.value(QStringLiteral("version")).toString();
  if (!parseVersion(manifest.version)) return Result::fail(QStringLiteral("el manifest no porta una versió vàlida"));
  manifest.notes = o.value(QStringLiteral("notes")).toString();
  manifest.pubDate = o.value(QStringLiteral("pub_date")).toString();
  // Without a platforms object, the manifest's own url and signature describe its single package.
  QJsonObject package = o;
  if (o.contains(QStringLiteral("platforms"))) {
    // A platforms value that is not an object, or that lacks the key, yields a non-object entry
    // and the parse fails.
    const QJsonValue entry = o.value(QStringLiteral("platforms")).toObject().value(platformKey);
    if (!entry.isObject()) {
      return Result::fail(QStringLiteral("el manifest no té cap paquet per a ") + platformKey);
    }
    package = entry.toObject();
  }
  manifest.url = package.value(QStringLiteral("url")).toString();
  manifest.signature = package.value(QStringLiteral("signature")).toString();
  if (manifest.url.isEmpty() || manifest.signature.isEmpty()) {
    return Result::fail(QStringLiteral("el manifest no porta l'adreça o la signatura del paquet"));
  }
  return Result::ok(manifest);
}

QStringList updateEndpoints(const QString& base, const QString& target, const QString& arch) {
  QString root = base;
  while (root.endsWith(QLatin1Char('/'))) root.chop(1);
  QString specific = root + QStringLiteral("/downloads/latest-{{target}}-{{arch}}.json");
  // Example: target linux and arch x86_64 give <root>/downloads/latest-linux-x86_64.json.
  specific.replace(QStringLiteral("{{target}}"), target).replace(QStringLiteral("{{arch}}"), arch);
  return {specific, root + QStringLiteral("/downloads/latest.json")};
}

}  // namespace vesklar::host
