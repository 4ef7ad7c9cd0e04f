#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace vesklar::host {

// A minisign public key: the key id and the Ed25519 key.
struct MinisignPublicKey {
  QByteArray keyId;  // 8 bytes
  QByteArray key;    // 32 bytes
};

// The key from its two-line text form, given as is or base64-encoded as a whole.
std::optional<MinisignPublicKey> parseMinisignPublicKey(const QString& text);

// Checks a minisign signature (the .minisig text, as is or base64-encoded as a whole) of `message`,
// its trusted comment included. Answers nothing when valid, else why not.
std::optional<QString> verifyMinisign(const MinisignPublicKey& key, const QString& signature, const QByteArray& message);

}  // namespace vesklar::host
