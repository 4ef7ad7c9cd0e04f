/*
 * Tests the update path. Minisign parsing and verification are checked against fixtures made by
 * the real tool, followed by version ordering, manifest parsing and the endpoint list. Updater
 * then runs against FakePlatform's canned HTTP answers and a temporary install folder. check has
 * to find an update before downloadAndInstall does anything. The tests show that an untrusted or
 * unsafe package fails before the stop callback runs, and that the installed files change only
 * after it. UpdateSetup keeps the signing key, the fake platform and the config together, so
 * announced signatures match the configured public key.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "fake_platform.h"
#include "update_signing.h"
#include "updates/manifest.h"
#include "updates/minisign.h"
#include "updates/updater.h"

using namespace vesklar::host;
using vesklar::host::testing::FakePlatform;
using vesklar::host::testing::makeZip;
using vesklar::host::testing::SigningKey;

namespace {

// A missing fixture fails the current test and returns empty bytes rather than aborting.
QByteArray fixture(const char* name) {
  QFile file(QStringLiteral(VESKLAR_HOST_FIXTURES "/") + QLatin1String(name));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  return file.readAll();
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  // Returning "<missing>" for an absent file keeps it unequal to any expected contents.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

}  // namespace

// Signatures made by the minisign tool itself, so the format is checked against the real thing.
TEST(Minisign, VerifiesSignaturesMadeByMinisign) {
  const auto key = parseMinisignPublicKey(QString::fromLatin1(fixture("fixture.pub")));
  ASSERT_TRUE(key);
  const QByteArray package = fixture("package.bin");
  const QString prehashed = QString::fromLatin1(fixture("package.bin.minisig"));
  const QString legacy = QString::fromLatin1(fixture("package.bin.legacy.minisig"));
  // verifyMinisign returns no value on success and an error text otherwise. Both the prehashed and
  // the legacy fixture pass, as does the signature text after a further whole-text base64
  // encoding.
  EXPECT_FALSE(verifyMinisign(*key, prehashed, package));
  EXPECT_FALSE(verifyMinisign(*key, legacy, package));
  EXPECT_FALSE(verifyMinisign(*key, QString::fromLatin1(prehashed.toLatin1().toBase64()), package));

  // A single extra byte in the package breaks the signature.
  EXPECT_EQ(verifyMinisign(*key, prehashed, package + "x").value_or("valid"), "la signatura no és vàlida");
  // Only the trusted comment is edited, so the message reports the global signature instead of the
  // main one.
  QString comment = prehashed;
  comment.replace("vesklar fixture", "vesklar fixturf");
  EXPECT_EQ(verifyMinisign(*key, comment, package).value_or("valid"),
            "el comentari de confiança de la signatura no és vàlid");
  const SigningKey other;
  const auto otherKey = parseMinisignPublicKey(other.publicKeyText());
  ASSERT_TRUE(otherKey);
  // A key that did not make the signature gets its own message, distinct from a mismatch.
  EXPECT_EQ(verifyMinisign(*otherKey, prehashed, package).value_or("valid"), "la signatura és d'una altra clau");
  // Here true means an error came back: unreadable signature text is refused.
  EXPECT_TRUE(verifyMinisign(*key, "garbage", package));
  EXPECT_FALSE(parseMinisignPublicKey("not a key"));
}

// The key text the host ships with must parse as a minisign public key.
TEST(Minisign, TheBuiltInKeyParses) {
  const char* builtIn =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTJCMjc5NDlGQkE4MDVBMgpSV1NpQmFqN1NYbXlVc3BNaW5XbDlNVktMTm5W"
      "V3JpMjhQQ0lRQy9WSFJkTUc1eStZc2p1L3hPNwo=";
  EXPECT_TRUE(parseMinisignPublicKey(QString::fromLatin1(builtIn)));
}

// compareVersions returns -1, 0 or 1, or no value when either side is not three numeric parts. A
// leading "v" is accepted and build metadata after "+" is ignored. A pre-release sorts below its
// release, numeric identifiers compare as numbers (beta.10 above beta.2), and alphanumeric
// identifiers sort above numeric ones.
TEST(UpdateManifest, VersionsCompare) {
  const struct {
    const char *a, *b;
    std::optional<int> order;
  } cases[] = {
      {"0.2.0", "0.1.0", 1},          {"0.1.0", "0.1.0", 0},         {"v1.0.0", "0.9.9", 1},
      {"1.0.0-beta.2", "1.0.0", -1},   {"1.0.0-beta.10", "1.0.0-beta.2", 1}, {"1.0.0-alpha", "1.0.0-1", 1},
      {"0.10.0", "0.9.0", 1},          {"1.0", "0.1.0", std::nullopt}, {"", "0.1.0", std::nullopt},
      {"1.2.3+build.5", "1.2.3", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(UpdateManifest, ReadsEitherShape) {
  // In the per-platform shape, the entry under the requested target supplies url and signature,
  // while version, notes and pub_date come from the top level.
  const auto perPlatform = parseUpdateManifest(R"({"version":"0.2.0","notes":"Fixes","pub_date":"2026-12-01T10:00:00Z",
    "platforms":{"linux-x86_64":{"url":"https://u/x.zip","signature":"sig"},"darwin-aarch64":{"url":"m","signature":"s"}}})",
                                               "linux-x86_64");
  ASSERT_TRUE(perPlatform) << perPlatform.error.toStdString();
  EXPECT_EQ(perPlatform.value->url, "https://u/x.zip");
  EXPECT_EQ(perPlatform.value->notes, "Fixes");
  EXPECT_EQ(perPlatform.value->pubDate, "2026-12-01T10:00:00Z");
  const auto flat = parseUpdateManifest(R"({"version":"0.2.0","url":"https://u/y.zip","signature":"sig"})", "linux-x86_64");
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat.value->url, "https://u/y.zip");

  // The cases are malformed JSON, no version, a version that is not semver, no entry for this
  // target, and no signature.
  for (const char* bad : {"{", R"({"url":"u","signature":"s"})", R"({"version":"soon","url":"u","signature":"s"})",
                          R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
                          R"({"version":"0.2.0","url":"u"})"}) {
    EXPECT_FALSE(parseUpdateManifest(bad, "linux-x86_64")) << bad;
  }
  // A trailing slash on the base does not double. The target-specific endpoint comes first and the
  // generic one second.
  EXPECT_EQ(updateEndpoints("https://updates.example/", "linux", "x86_64"),
            QStringList({"https://updates.example/downloads/latest-linux-x86_64.json",
                         "https://updates.example/downloads/latest.json"}));
}

namespace {

// Each instance has its own temporary root, so folders left behind by one case cannot affect
// another.
struct UpdateSetup {
  QTemporaryDir root;
  SigningKey key;
  FakePlatform platform;
  UpdaterConfig config;
  QString installed;

  UpdateSetup() {
    // The install folder holds a "vesklar" file reading "old version", so a test can tell whether
    // it was replaced.
    installed = root.filePath("app");
    QDir().mkpath(installed);
    QFile file(installed + "/vesklar");
    file.open(QIODevice::WriteOnly);
    file.write("old version");
    // Only FakePlatform answers requests, so the base URL is never actually contacted. The current
    // version 0.1.0 sits below the 0.2.0 that announce offers.
    config = {"http://127.0.0.1:9", key.publicKeyText(), "0.1.0", "linux", "x86_64", installed};
  }
  void serve(const QString& path, const QByteArray& body) {
    // Answers are keyed by the full URL, so the base and the path must match the updater's request
    // exactly.
    platform.httpAnswers.insert("http://127.0.0.1:9" + path, Expected<QByteArray>::ok(body));
  }
  // A newer version announced on the generic endpoint, with the given package and signature.
  void announce(const QByteArray& package, const QString& signature) {
    serve("/downloads/latest.json",
          QJsonDocument(QJsonObject{{"version", "0.2.0"}, {"notes", "Vesklar 0.2.0"},
                                    {"url", "http://127.0.0.1:9/pkg.zip"}, {"signature", signature}})
              .toJson());
    serve("/pkg.zip", package);
  }
};

}  // namespace

TEST(Updater, ChecksTheEndpointsInOrder) {
  UpdateSetup s;
  Updater updater(s.platform, s.config);
  // With no answers, check fails after trying both endpoints in order.
  const auto nothing = updater.check();
  EXPECT_FALSE(nothing);
  EXPECT_EQ(s.platform.httpRequests, QStringList({"http://127.0.0.1:9/downloads/latest-linux-x86_64.json",
                                                  "http://127.0.0.1:9/downloads/latest.json"}));

  // A manifest with the same version succeeds but holds an empty optional, meaning there is no
  // update.
  s.serve("/downloads/latest.json", R"({"version":"0.1.0","url":"u","signature":"s"})");
  const auto same = updater.check();
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same.value);

  s.announce("zip", "sig");
  const auto found = updater.check();
  ASSERT_TRUE(found && *found.value);
  // The manifest's notes are reported as "body", a missing pub_date becomes an empty "date", and
  // currentVersion comes from the config.
  EXPECT_EQ(**found.value, QJsonObject({{"version", "0.2.0"}, {"body", "Vesklar 0.2.0"}, {"date", ""},
                                        {"currentVersion", "0.1.0"}}));
  // The platform's own endpoint wins when it answers.
  s.serve("/downloads/latest-linux-x86_64.json", R"({"version":"0.3.0","url":"u","signature":"s"})");
  // Once the target-specific endpoint answers, its 0.3.0 replaces the generic 0.2.0.
  EXPECT_EQ((*updater.check().value)->value("version").toString(), "0.3.0");
}

TEST(Updater, InstallsASignedPackageAfterStoppingTheServer) {
  UpdateSetup s;
  // The package holds an executable and a file in a nested folder, to check both modes and
  // subfolder creation.
  const QByteArray package = makeZip({{"vesklar", "new version", 0755}, {"share/vesklar/notes.txt", "hi", 0644}});
  s.announce(package, s.key.signatureOf(package));
  Updater updater(s.platform, s.config);
  ASSERT_TRUE(updater.check());
  bool stopped = false;
  // The callback checks that the old file is still in place at the moment of the stop.
  const auto error = updater.downloadAndInstall([&] {
    stopped = true;
    EXPECT_EQ(readFile(s.installed + "/vesklar"), "old version");  // not replaced before the stop
  });
  ASSERT_FALSE(error) << error->toStdString();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(readFile(s.installed + "/vesklar"), "new version");
  EXPECT_TRUE(QFileInfo(s.installed + "/vesklar").isExecutable());
  EXPECT_EQ(readFile(s.installed + "/share/vesklar/notes.txt"), "hi");
  // Only "app" remains under the root, so no extraction folder and no ".old" folder are left
  // behind.
  EXPECT_EQ(QDir(s.root.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList({"app"}));
  QStringList progress;
  for (const QJsonValue& v : s.platform.payloadsOf("updater-progress")) progress << v.toObject().value("event").toString();
  // Progress is emitted on the "updater-progress" event, as Started, then Progress, then Finished.
  EXPECT_EQ(progress, QStringList({"Started", "Progress", "Finished"}));
}

TEST(Updater, RefusesUntrustedOrUnsafePackagesAndReplacesNothing) {
  const QByteArray good = makeZip({{"vesklar", "new version", 0755}});
  // An entry named with ".." would land beside the install folder if extracted.
  const QByteArray escaping = makeZip({{"../outside", "x", 0644}});
  const SigningKey stranger;
  const struct {
    const char* name;
    std::function<void(UpdateSetup&)> announce;
    const char* errorStart;
  } cases[] = {
      {"signed by another key", [&](UpdateSetup& s) { s.announce(good, stranger.signatureOf(good)); },
       "l'actualització no és de confiança: "},
      {"tampered package", [&](UpdateSetup& s) { s.announce(good + "x", s.key.signatureOf(good)); },
       "l'actualització no és de confiança: "},
      {"entry outside the folder", [&](UpdateSetup& s) { s.announce(escaping, s.key.signatureOf(escaping)); },
       "no s'ha pogut instal·lar l'actualització: el paquet conté un camí no permès"},
      {"not an archive", [&](UpdateSetup& s) { s.announce("plain", s.key.signatureOf("plain")); },
       "no s'ha pogut instal·lar l'actualització: el paquet no és un arxiu zip"},
  };
  for (const auto& c : cases) {
    UpdateSetup s;
    c.announce(s);
    Updater updater(s.platform, s.config);
    // check reads only the manifest, so it succeeds even when the package itself is bad.
    ASSERT_TRUE(updater.check()) << c.name;
    bool stopped = false;
    const auto error = updater.downloadAndInstall([&] { stopped = true; });
    ASSERT_TRUE(error) << c.name;
    EXPECT_TRUE(error->startsWith(QString::fromUtf8(c.errorStart))) << c.name << ": " << error->toStdString();
    // Every refusal happens before the stop, and nothing under the root or beside it changes.
    EXPECT_FALSE(stopped) << c.name;
    EXPECT_EQ(readFile(s.installed + "/vesklar"), "old version") << c.name;
    EXPECT_EQ(QDir(s.root.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList({"app"})) << c.name;
    EXPECT_FALSE(QFile::exists(s.root.filePath("outside"))) << c.name;
  }
  UpdateSetup none;
  Updater idle(none.platform, none.config);
  // Without a successful check there is nothing pending, and the call returns that message.
  EXPECT_EQ(idle.downloadAndInstall([] {}).value_or("installed"), "no hi ha cap actualització pendent");
}
