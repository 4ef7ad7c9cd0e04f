#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "app/csp.h"

using vesklar::host::contentSecurityPolicy;
using vesklar::host::preparePage;

TEST(ContentSecurityPolicy, AdmitsInlineScriptsByHashOnly) {
  const QByteArray html =
      "<html><head><script>var a=1;</script><script type=\"module\" src=\"/x.js\"></script>"
      "<SCRIPT data-x>b()</SCRIPT></head></html>";
  const QString policy = contentSecurityPolicy(html);
  const auto hashOf = [](const QByteArray& s) {
    return QString::fromLatin1(QCryptographicHash::hash(s, QCryptographicHash::Sha256).toBase64());
  };
  EXPECT_TRUE(policy.contains(hashOf("var a=1;"))) << policy.toStdString();
  EXPECT_TRUE(policy.contains(hashOf("b()"))) << policy.toStdString();
  EXPECT_EQ(policy.count(QStringLiteral("'sha256-")), 2);
  EXPECT_TRUE(policy.contains(QStringLiteral("script-src 'self' 'wasm-unsafe-eval' blob:")));
  EXPECT_FALSE(policy.contains(QStringLiteral("'unsafe-eval'")));
}

TEST(ContentSecurityPolicy, PageGetsMetaFirstAndNonceFilled) {
  const QByteArray html = "<html><head><style nonce=\"__VESKLAR_STYLE_NONCE__\"></style></head></html>";
  const QByteArray page = preparePage(html, "abc123");
  EXPECT_TRUE(page.startsWith("<html><head><meta http-equiv=\"Content-Security-Policy\""));
  EXPECT_TRUE(page.contains("nonce=\"abc123\""));
  EXPECT_FALSE(page.contains("__VESKLAR_STYLE_NONCE__"));
}
