/*
 * Builds the page's content security policy from its own HTML and places it in the page. A regular
 * expression picks out inline script bodies. Each body's SHA-256, in base64, is added to
 * script-src beside fixed directives. preparePage fills the nonce placeholder before hashing, so
 * the hashes match the bytes actually served.
 */
#include "app/csp.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringList>

namespace vesklar::host {
namespace {

// Bodies of <script> elements without a src attribute.
QList<QByteArray> inlineScripts(const QByteArray& html) {
  // Lazy and case-insensitive, with the dot matching newlines so multi-line bodies are caught.
  // Group 1 holds the attributes and group 2 the body.
  static const QRegularExpression script(
      QStringLiteral("<script(\\s[^>]*)?>(.*?)</script>"),
      QRegularExpression::DotMatchesEverythingOption | QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression srcAttr(QStringLiteral("\\bsrc\\s*="),
                                          QRegularExpression::CaseInsensitiveOption);
  QList<QByteArray> bodies;
  const QString text = QString::fromUtf8(html);
  for (auto it = script.globalMatch(text); it.hasNext();) {
    const auto match = it.next();
    if (srcAttr.match(match.captured(1)).hasMatch()) continue;
    // Hashed as UTF-8, matching the page bytes.
    bodies.append(match.captured(2).toUtf8());
  }
  return bodies;
}

}  // namespace

QString contentSecurityPolicy(const QByteArray& html) {
  QString scriptSrc = QStringLiteral("'self' 'wasm-unsafe-eval' blob:");
  for (const QByteArray& body : inlineScripts(html)) {
    const QByteArray digest = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toBase64();
    scriptSrc += QStringLiteral(" 'sha256-%1'").arg(QString::fromLatin1(digest));
  }
  // The bridge to the host runs over a QWebChannel inside the page, so connect-src needs no
  // transport of its own for it.
  const QStringList directives = {
      QStringLiteral("default-src 'self'"),
      QStringLiteral("connect-src 'self' http://127.0.0.1:* http://localhost:* ws://127.0.0.1:* https: wss:"),
      QStringLiteral("font-src 'self' data:"),
      QStringLiteral("img-src 'self' data: blob: https:"),
      QStringLiteral("media-src 'self' https: blob:"),
      QStringLiteral("script-src ") + scriptSrc,
      QStringLiteral("style-src 'self' 'unsafe-inline'"),
      QStringLiteral("worker-src 'self' blob:"),
  };
  return directives.join(QStringLiteral("; "));
}

QByteArray preparePage(const QByteArray& html, const QByteArray& styleNonce) {
  QByteArray page = html;
  // Done before the policy is built, so a script containing the placeholder is hashed with the
  // nonce in place.
  page.replace("__VESKLAR_STYLE_NONCE__", styleNonce);
  const QByteArray meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                          contentSecurityPolicy(page).toUtf8() + "\">";
  const qsizetype head = page.indexOf("<head>");
  if (head >= 0) {
    // Six is the length of "<head>", so the meta tag goes right after the opening tag. A head tag
    // with attributes is not matched, and the meta tag is then prepended to the whole page.
    page.insert(head + 6, meta);
  } else {
    page.prepend(meta);
  }
  return page;
}

}  // namespace vesklar::host
