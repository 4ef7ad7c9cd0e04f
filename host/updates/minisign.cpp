/*
 * Verifies minisign signatures with libsodium's Ed25519. The public key and the signature each
 * arrive either in minisign's text form or base64-encoded as a whole. textLines normalises both
 * forms into lines, and strictBase64 decodes the payload lines, refusing malformed base64.
 * parseMinisignPublicKey supplies the key id and key that verifyMinisign needs. Verification then
 * checks the key id, then the signature over the message or its BLAKE2b-512 digest, then the
 * global signature over the trusted comment. sodium_init runs once, lazily, through sodiumReady.
 */
#include "updates/minisign.h"

#include <sodium.h>

#include <QStringList>

namespace vesklar::host {
namespace {

// The text itself when it already looks like minisign's, else its base64 decoding.
QStringList textLines(const QString& text, const QString& firstLinePrefix) {
  QString plain = text.trimmed();
  if (!plain.startsWith(firstLinePrefix)) {
    const auto decoded = QByteArray::fromBase64Encoding(plain.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // An undecodable input gives an empty list, which every caller refuses through its line-count
    // check.
    if (!decoded) return {};
    plain = QString::fromUtf8(*decoded).trimmed();
  }
  QStringList lines;
  for (QString line : plain.split(QLatin1Char('\n'))) {
    // CRLF line endings lose the carriage return, so the base64 and comment checks see the same
    // text as with LF.
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    lines.append(line);
  }
  return lines;
}

std::optional<QByteArray> strictBase64(const QString& text) {
  const auto decoded = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return *decoded;
}

bool sodiumReady() {
  // A function-local static runs sodium_init once, with thread-safe initialisation, and keeps the
  // result; a negative return means failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::optional<MinisignPublicKey> parseMinisignPublicKey(const QString& text) {
  const QStringList lines = textLines(text, QStringLiteral("untrusted comment:"));
  if (lines.size() < 2) return std::nullopt;
  const auto raw = strictBase64(lines[1]);
  // The 42 bytes are the 2-byte algorithm tag "Ed", the 8-byte key id and the 32-byte Ed25519 key,
  // split by offset below.
  if (!raw || raw->size() != 42 || !raw->startsWith("Ed")) return std::nullopt;
  return MinisignPublicKey{raw->mid(2, 8), raw->mid(10, 32)};
}

std::optional<QString> verifyMinisign(const MinisignPublicKey& key, const QString& signature, const QByteArray& message) {
  if (!sodiumReady()) return QStringLiteral("no es pot inicialitzar libsodium");
  const QStringList lines = textLines(signature, QStringLiteral("untrusted comment:"));
  const QString trustedPrefix = QStringLiteral("trusted comment: ");
  // The expected lines are: untrusted comment, signature base64, trusted comment, global signature
  // base64.
  if (lines.size() < 4 || !lines[2].startsWith(trustedPrefix)) return QStringLiteral("la signatura no té el format de minisign");
  const auto raw = strictBase64(lines[1]);
  const auto global = strictBase64(lines[3]);
  // The signature line decodes to 2 + 8 + 64 = 74 bytes; the global signature is a bare 64-byte
  // Ed25519 signature.
  if (!raw || raw->size() != 74 || !global || global->size() != 64) {
    return QStringLiteral("la signatura no té el format de minisign");
  }
  const QByteArray algorithm = raw->left(2), keyId = raw->mid(2, 8), sig = raw->mid(10, 64);
  // A key id mismatch is answered before any cryptography runs, with its own message.
  if (keyId != key.keyId) return QStringLiteral("la signatura és d'una altra clau");
  const auto* pk = reinterpret_cast<const unsigned char*>(key.key.constData());

  QByteArray signedBytes;
  if (algorithm == "ED") {
    // Prehashed: the signature covers the BLAKE2b-512 digest of the file.
    signedBytes.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash(reinterpret_cast<unsigned char*>(signedBytes.data()), signedBytes.size(),
                       reinterpret_cast<const unsigned char*>(message.constData()), message.size(), nullptr, 0);
  } else if (algorithm == "Ed") {
    signedBytes = message;
  } else {
    return QStringLiteral("algorisme de signatura desconegut");
  }
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.constData()),
                                  reinterpret_cast<const unsigned char*>(signedBytes.constData()), signedBytes.size(),
                                  pk) != 0) {
    return QStringLiteral("la signatura no és vàlida");
  }
  // The global signature covers the 64 raw signature bytes followed by the trusted comment without
  // its prefix. Changing the comment therefore fails here even when the file signature holds.
  const QByteArray trusted = sig + lines[2].mid(trustedPrefix.size()).toUtf8();
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->constData()),
                                  reinterpret_cast<const unsigned char*>(trusted.constData()), trusted.size(), pk) != 0) {
    return QStringLiteral("el comentari de confiança de la signatura no és vàlid");
  }
  // No value means both checks passed.
  return std::nullopt;
}

}  // namespace vesklar::host
