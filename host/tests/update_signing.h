/*
 * Builds signing material and archives for the update tests. Each SigningKey makes a fresh
 * libsodium Ed25519 key pair and renders its public key and signatures in minisign's text layout,
 * then base64-encodes that text again as a whole. A signature covers a BLAKE2b digest of the
 * message, and a second, global signature covers that signature plus the trusted comment. makeZip
 * assembles an in-memory zip whose entries carry chosen Unix modes.
 */
#pragma once

// Makes minisign keys and signatures (prehashed Ed25519, as minisign signs by default) and zip
// archives for the update tests.

#include <sodium.h>
#include <zip.h>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace vesklar::host::testing {

struct SigningKey {
  // This is a fixed 8-byte id, so every SigningKey carries the same id, and two keys differ only
  // in their key bytes.
  QByteArray keyId = QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  QByteArray publicKey = QByteArray(crypto_sign_PUBLICKEYBYTES, 0);
  QByteArray secretKey = QByteArray(crypto_sign_SECRETKEYBYTES, 0);

  SigningKey() {
    // sodium_init returns 1 when libsodium is already initialised, so building many keys in one
    // process does not abort.
    if (sodium_init() < 0) abort();
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                        reinterpret_cast<unsigned char*>(secretKey.data()));
  }
  // The two-line text form, base64-encoded as a whole (what the host is configured with).
  QString publicKeyText() const {
    // The inner line is the "Ed" tag, the 8-byte id and the 32-byte public key, base64-encoded.
    // The whole two-line text is then base64-encoded again.
    const QByteArray text = "untrusted comment: minisign public key\n" +
                            (QByteArray("Ed") + keyId + publicKey).toBase64() + "\n";
    return QString::fromLatin1(text.toBase64());
  }
  QByteArray sign(const QByteArray& bytes) const {
    QByteArray out(crypto_sign_BYTES, 0);
    crypto_sign_detached(reinterpret_cast<unsigned char*>(out.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size(),
                         reinterpret_cast<const unsigned char*>(secretKey.constData()));
    return out;
  }
  // The .minisig text, base64-encoded as a whole (what a manifest carries).
  QString signatureOf(const QByteArray& message, const QByteArray& trustedComment = "timestamp:1") const {
    // crypto_generichash is BLAKE2b, and the digest here is 64 bytes. Signing this digest, under
    // the "ED" tag below, is what makes the signature prehashed.
    QByteArray digest(crypto_generichash_BYTES_MAX, 0);
    crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                       reinterpret_cast<const unsigned char*>(message.constData()), message.size(), nullptr, 0);
    const QByteArray signature = sign(digest);
    // The global signature covers the raw signature bytes followed by the trusted comment, so
    // editing the comment alone breaks verification.
    const QByteArray global = sign(signature + trustedComment);
    const QByteArray text = "untrusted comment: signature\n" + (QByteArray("ED") + keyId + signature).toBase64() +
                            "\ntrusted comment: " + trustedComment + "\n" + global.toBase64() + "\n";
    return QString::fromLatin1(text.toBase64());
  }
};

// A zip archive with the given (name, contents, Unix mode) entries.
inline QByteArray makeZip(const QList<std::tuple<QString, QByteArray, int>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  // The growable buffer starts empty and receives the finished archive when zip_close writes it.
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_close would otherwise free the buffer source, leaving nothing to read the written bytes
  // back from.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  for (const auto& [name, contents, mode] : entries) {
    // At least one byte is allocated, so an empty entry still gets a real pointer for memcpy. The
    // last argument of 1 hands the copy to libzip to free.
    auto* copy = static_cast<char*>(malloc(std::max<qsizetype>(contents.size(), 1)));
    memcpy(copy, contents.constData(), contents.size());
    zip_source_t* source = zip_source_buffer(archive, copy, contents.size(), 1);
    const zip_int64_t index = zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    // The top 16 bits of the external attributes hold a Unix st_mode. 0100000 is the regular-file
    // type, so mode 0755 is stored as 0100755 << 16.
    zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, zip_uint32_t(0100000 | mode) << 16);
  }
  zip_close(archive);
  // The buffer now holds the finished archive. It is opened, its size is measured by seeking to
  // the end, and it is read back whole from the start.
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(buffer);
  zip_source_seek(buffer, 0, SEEK_SET);
  QByteArray bytes(size, 0);
  zip_source_read(buffer, bytes.data(), size);
  zip_source_close(buffer);
  zip_source_free(buffer);
  return bytes;
}

}  // namespace vesklar::host::testing
