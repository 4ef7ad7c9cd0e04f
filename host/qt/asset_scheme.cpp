/*
 * Serves the compiled-in interface files under :/ui on the application's own scheme.
 * registerScheme declares that scheme as host-style, secure and CORS-enabled, and it must be
 * registered before any page loads from it. For each request, requestStarted turns the URL path
 * into a resource through resolveAsset, reads the whole file and picks a MIME type from the file
 * suffix. An HTML page is first passed through preparePage together with a new random nonce. Any
 * path that matches no file falls back to the entry page.
 */
#include "qt/asset_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "app/config.h"
#include "app/csp.h"

namespace vesklar::host {
namespace {

// The suffix is lowercased, so "APP.JS" is served as JavaScript; an unknown or missing suffix gets
// application/octet-stream.
QByteArray mimeTypeFor(const QString& path) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  // The built-in engine's worker script is /sf/stockfish: workers need a JavaScript type.
  if (suffix.isEmpty() && path.endsWith(u"/sf/stockfish")) return "text/javascript";
  if (suffix == u"html") return "text/html";
  if (suffix == u"js" || suffix == u"mjs") return "text/javascript";
  if (suffix == u"css") return "text/css";
  if (suffix == u"json") return "application/json";
  if (suffix == u"wasm") return "application/wasm";
  if (suffix == u"svg") return "image/svg+xml";
  if (suffix == u"png") return "image/png";
  if (suffix == u"woff2") return "font/woff2";
  return "application/octet-stream";
}

// A path that is not a built-in asset is answered with path + ".html" when that exists, else with
// index.html, so the interface's own routes survive a reload.
QString resolveAsset(QString path) {
  // An empty path and "/" both become the entry page.
  if (path.isEmpty() || path == u"/") path = QStringLiteral("/") + config::kFrontEndEntry;
  const QString base = QStringLiteral(":/ui");
  const QString html = QStringLiteral(".html");
  // A path containing ".." skips both lookups and always gets the entry page.
  if (!path.contains(QStringLiteral(".."))) {
    if (QFileInfo(base + path).isFile()) return base + path;
    // For example, "/settings" with no file of that name but an existing ":/ui/settings.html" is
    // answered with that HTML file.
    if (QFileInfo(base + path + html).isFile()) return base + path + html;
  }
  return base + QStringLiteral("/") + QString::fromLatin1(config::kFrontEndEntry);
}

}  // namespace

void AssetSchemeHandler::registerScheme() {
  QWebEngineUrlScheme scheme(config::kAssetScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QString file = resolveAsset(job->requestUrl().path());
  QFile in(file);
  // resolveAsset always returns some path, so this failure is reached only when even the chosen
  // resource cannot be opened.
  if (!in.open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  QByteArray body = in.readAll();
  const QByteArray mime = mimeTypeFor(file);
  if (mime == "text/html") {
    // Each HTML response gets its own nonce: 64 random bits from the system generator, written in
    // base 36.
    const QByteArray nonce = QByteArray::number(QRandomGenerator::system()->generate64(), 36);
    body = preparePage(body, nonce);
  }
  // The buffer is parented to the job, so it is freed with the job; it is opened for reading
  // before reply so the engine can read it.
  auto* buffer = new QBuffer(job);
  buffer->setData(body);
  buffer->open(QIODevice::ReadOnly);
  job->reply(mime, buffer);
}

}  // namespace vesklar::host
