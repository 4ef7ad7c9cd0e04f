/*
 * Checks the Content-Security-Policy derived from a page and the page preparation that inserts it:
 * inline scripts must be admitted by their SHA-256 hashes and by nothing looser, the policy meta
 * tag comes first inside head, and the style nonce placeholder is filled. The last test applies
 * the same checks to the interface compiled into the Qt resources, scanning it for inline scripts,
 * scripts loaded by src and inline handlers.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>

#include "app/csp.h"

using vesklar::host::contentSecurityPolicy;
using vesklar::host::preparePage;

TEST(ContentSecurityPolicy, AdmitsInlineScriptsByHashOnly) {
  // Two inline scripts, one with an uppercase tag and an attribute, and one module loaded by src,
  // which must contribute no hash.
  const QByteArray html =
      "<html><head><script>var a=1;</script><script type=\"module\" src=\"/x.js\"></script>"
      "<SCRIPT data-x>b()</SCRIPT></head></html>";
  const QString policy = contentSecurityPolicy(html);
  // A hash source is the base64 of the raw SHA-256 digest of the exact text between the tags, with
  // no trimming.
  const auto hashOf = [](const QByteArray& s) {
    return QString::fromLatin1(QCryptographicHash::hash(s, QCryptographicHash::Sha256).toBase64());
  };
  EXPECT_TRUE(policy.contains(hashOf("var a=1;"))) << policy.toStdString();
  EXPECT_TRUE(policy.contains(hashOf("b()"))) << policy.toStdString();
  // Exactly two hash sources: each inline script adds one and the src script adds none.
  EXPECT_EQ(policy.count(QStringLiteral("'sha256-")), 2);
  // WebAssembly compilation and blob: scripts stay allowed while general eval does not.
  EXPECT_TRUE(policy.contains(QStringLiteral("script-src 'self' 'wasm-unsafe-eval' blob:")));
  EXPECT_FALSE(policy.contains(QStringLiteral("'unsafe-eval'")));
}

TEST(ContentSecurityPolicy, PageGetsMetaFirstAndNonceFilled) {
  // The placeholder in the nonce attribute is what preparePage replaces with the nonce it is
  // given.
  const QByteArray html = "<html><head><style nonce=\"__VESKLAR_STYLE_NONCE__\"></style></head></html>";
  const QByteArray page = preparePage(html, "abc123");
  EXPECT_TRUE(page.startsWith("<html><head><meta http-equiv=\"Content-Security-Policy\""));
  EXPECT_TRUE(page.contains("nonce=\"abc123\""));
  EXPECT_FALSE(page.contains("__VESKLAR_STYLE_NONCE__"));
}

// The page the window really serves (the built interface compiled in): every inline script it holds
// is admitted by its hash, nothing by 'unsafe-eval' or 'unsafe-inline', and it holds nothing the
// policy would silently block (event handler attributes, javascript: links, scripts from elsewhere).
TEST(ContentSecurityPolicy, TheServedPageRunsUnderItsOwnPolicy) {
  // The page comes from the Qt resource system; the test stops at once if the built interface was
  // not compiled into the binary.
  QFile file(QStringLiteral(":/ui/index.html"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the built interface is not compiled in";
  const QByteArray page = preparePage(file.readAll(), "n0nce");
  const QString text = QString::fromUtf8(page);
  const QRegularExpression policyMeta(QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"([^\"]*)\">"));
  const auto policyMatch = policyMeta.match(text);
  ASSERT_TRUE(policyMatch.hasMatch());
  const QString policy = policyMatch.captured(1);
  QString scriptSrc;
  // Directives are split on semicolon followed by a space, so this relies on the policy using
  // exactly that separator.
  for (const QString& directive : policy.split(QStringLiteral("; ")))
    if (directive.startsWith(QStringLiteral("script-src "))) scriptSrc = directive;
  ASSERT_FALSE(scriptSrc.isEmpty()) << policy.toStdString();
  EXPECT_FALSE(scriptSrc.contains(QStringLiteral("'unsafe-eval'"))) << scriptSrc.toStdString();
  EXPECT_FALSE(scriptSrc.contains(QStringLiteral("'unsafe-inline'"))) << scriptSrc.toStdString();

  // The non-greedy body with dot-matches-everything makes each match one script element, even
  // across lines; capture 1 holds the attributes and capture 2 the body.
  const QRegularExpression script(QStringLiteral("<script(\\s[^>]*)?>(.*?)</script>"),
                                  QRegularExpression::DotMatchesEverythingOption |
                                      QRegularExpression::CaseInsensitiveOption);
  const QRegularExpression src(QStringLiteral("\\bsrc\\s*=\\s*\"([^\"]*)\""));
  int inlineScripts = 0;
  for (auto it = script.globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    const auto from = src.match(m.captured(1));
    // A script with src is not inline; its path must start with / or ./, so an absolute URL to
    // another host fails.
    if (from.hasMatch()) {
      EXPECT_TRUE(from.captured(1).startsWith(u'/') || from.captured(1).startsWith(QStringLiteral("./")))
          << "a script from elsewhere: " << from.captured(1).toStdString();
      continue;
    }
    ++inlineScripts;
    const QByteArray digest = QCryptographicHash::hash(m.captured(2).toUtf8(), QCryptographicHash::Sha256).toBase64();
    EXPECT_TRUE(scriptSrc.contains(QStringLiteral("'sha256-%1'").arg(QString::fromLatin1(digest))))
        << "an inline script without its hash: " << m.captured(2).left(80).toStdString();
  }
  // Equal counts rule out hashes for scripts the page no longer holds.
  EXPECT_EQ(scriptSrc.count(QStringLiteral("'sha256-")), inlineScripts);
  // Matches any tag with an on-prefixed attribute or a javascript: href, both of which a hash-only
  // policy blocks without notice.
  const QRegularExpression handler(QStringLiteral("<[^>]*\\s(on[a-z]+\\s*=|href\\s*=\\s*\"javascript:)"),
                                   QRegularExpression::CaseInsensitiveOption);
  const auto blocked = handler.match(text);
  EXPECT_FALSE(blocked.hasMatch()) << blocked.captured(0).toStdString();
}
