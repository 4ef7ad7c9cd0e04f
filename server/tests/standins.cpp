/*
 * Provides local test fixtures: an RSA key that publishes itself as a JWK and signs RS256 JWTs, a
 * self-signed loopback certificate written as PEM files, and a small HTTP server. The HTTP server
 * accepts one connection at a time on a background thread. It reads the head and the
 * Content-Length body, records hits, head and body per target under a mutex, then asks the handler
 * for a reply and closes the connection. Tests read what was recorded through the locked accessors
 * while the thread runs, and the destructor stops the loop and joins the thread.
 */
#include "standins.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

#include "security/crypto.h"

namespace vesklar::test {

namespace {

// Reads one named RSA parameter (modulus or public exponent) as big-endian unsigned bytes with no
// leading zeros, the form JWK n and e take before base64url.
std::string bignumBytes(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(key, name, &bn);
  std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}

}  // namespace

// EVP_RSA_gen returns null on failure, and the throw keeps pkey_ non-null for jwk, signJwt and the
// destructor.
RsaKey::RsaKey(std::string kid) : kid_(std::move(kid)), pkey_(EVP_RSA_gen(2048)) {
  if (!pkey_) throw std::runtime_error("RSA key generation failed");
}

RsaKey::~RsaKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_)); }

// Publishes only the public half, n and e. Its kid is the same one placed in JWT headers, so a
// verifier holding this JWK can pick the key.
boost::json::object RsaKey::jwk() const {
  auto* key = static_cast<EVP_PKEY*>(pkey_);
  return {{"kty", "RSA"}, {"use", "sig"}, {"alg", "RS256"}, {"kid", kid_},
          {"n", security::base64UrlEncode(bignumBytes(key, OSSL_PKEY_PARAM_RSA_N))},
          {"e", security::base64UrlEncode(bignumBytes(key, OSSL_PKEY_PARAM_RSA_E))}};
}

std::string RsaKey::signJwt(const boost::json::object& payload) const {
  return signJwt({{"alg", "RS256"}, {"kid", kid_}, {"typ", "JWT"}}, payload);
}

// The signing input is base64url(header) "." base64url(payload). The first DigestSign call, with a
// null buffer, only reports the maximum length; the second writes the signature and updates
// length, hence the resize.
std::string RsaKey::signJwt(const boost::json::object& header, const boost::json::object& payload) const {
  const std::string input = security::base64UrlEncode(boost::json::serialize(header)) + "." +
                            security::base64UrlEncode(boost::json::serialize(payload));
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  std::size_t length = 0;
  EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, static_cast<EVP_PKEY*>(pkey_));
  EVP_DigestSign(md, nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  std::string signature(length, '\0');
  EVP_DigestSign(md, reinterpret_cast<unsigned char*>(signature.data()), &length,
                 reinterpret_cast<const unsigned char*>(input.data()), input.size());
  EVP_MD_CTX_free(md);
  signature.resize(length);
  return input + "." + security::base64UrlEncode(signature);
}

// The certificate is valid from an hour back to a day ahead. Subject and issuer are the same name,
// which makes it self-signed.
Certificate selfSignedCertificate(const std::string& dir) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  // The value 2 means X.509 v3, which the extensions added below need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  // The IP SAN lets a client that checks names accept 127.0.0.1. CA:TRUE lets the certificate
  // itself serve as the trust anchor a client loads.
  for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                   std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, key, EVP_sha256());
  // The file names depend only on dir, so two calls with the same dir overwrite each other's
  // files.
  Certificate out{dir + "/smtp-cert.pem", dir + "/smtp-key.pem"};
  FILE* f = std::fopen(out.certFile.c_str(), "w");
  PEM_write_X509(f, cert);
  std::fclose(f);
  f = std::fopen(out.keyFile.c_str(), "w");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

// The address is bound with port zero, so the kernel picks a free port. getsockname reads it into
// port_ before the thread starts, so base() is usable once construction returns.
HttpStandIn::HttpStandIn(Handler handler) : handler_(std::move(handler)) {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 16) != 0)
    throw std::runtime_error("stand-in: cannot listen");
  getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

// stopping_ is set before the listener closes. serve() polls with a 200 ms timeout, so it sees the
// flag within that time and join returns.
HttpStandIn::~HttpStandIn() {
  stopping_ = true;
  shutdown(listener_, SHUT_RDWR);
  close(listener_);
  thread_.join();
}

int HttpStandIn::hits(const std::string& target) const {
  std::lock_guard lock(mutex_);
  auto found = hits_.find(target);
  return found == hits_.end() ? 0 : found->second;
}

// serve() reads these after calling the handler, so lines a handler sets here already go into its
// own reply.
void HttpStandIn::setReplyHeaders(std::string lines) {
  std::lock_guard lock(mutex_);
  replyHeaders_ = std::move(lines);
}

std::string HttpStandIn::replyHeaders() const {
  std::lock_guard lock(mutex_);
  return replyHeaders_;
}

std::string HttpStandIn::lastHead(const std::string& target) const {
  std::lock_guard lock(mutex_);
  auto found = heads_.find(target);
  return found == heads_.end() ? std::string() : found->second;
}

std::string HttpStandIn::lastBody(const std::string& target) const {
  std::lock_guard lock(mutex_);
  auto it = bodies_.find(target);
  return it == bodies_.end() ? "" : it->second;
}

void HttpStandIn::serve() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    // A timed poll instead of a blocking accept lets the loop notice stopping_.
    if (poll(&p, 1, 200) <= 0) continue;
    const int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) continue;
    std::string request;
    char buffer[4096];
    // Reads until the blank line that ends the head. Each wait is capped at 5 seconds, and a
    // silent or closed peer ends the read with whatever arrived.
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd r{fd, POLLIN, 0};
      if (poll(&r, 1, 5000) <= 0) break;
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const auto firstSpace = request.find(' ');
    const auto secondSpace = request.find(' ', firstSpace + 1);
    // A request lacking a method and target, such as an empty read, is dropped unanswered and
    // unrecorded.
    if (firstSpace == std::string::npos || secondSpace == std::string::npos) {
      close(fd);
      continue;
    }
    const std::string method = request.substr(0, firstSpace);
    const std::string target = request.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const std::size_t headEnd = request.find("\r\n\r\n");
    std::size_t length = 0;
    // Header names are case-insensitive, so the search runs on a lowercased copy. 15 is the length
    // of "content-length:", and stoul skips the spaces after it.
    std::string lowerHead = request.substr(0, headEnd);
    for (auto& c : lowerHead) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto at = lowerHead.find("content-length:"); at != std::string::npos)
      length = std::stoul(lowerHead.substr(at + 15));
    // With a 100-byte head and Content-Length 20, reading continues until the request holds 124
    // bytes: the head, the four-byte blank line, then the body.
    while (headEnd != std::string::npos && request.size() < headEnd + 4 + length) {
      pollfd r{fd, POLLIN, 0};
      if (poll(&r, 1, 5000) <= 0) break;
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    {
      // These are recorded before the handler runs, and only the latest head and body per target
      // are kept, while hits counts every request.
      std::lock_guard lock(mutex_);
      ++hits_[target];
      heads_[target] = request.substr(0, headEnd);
      bodies_[target] = headEnd == std::string::npos ? "" : request.substr(headEnd + 4);
    }
    const Reply reply = handler_(method, target);
    // hangUp closes without sending a byte. Otherwise "Connection: close" tells the client not to
    // reuse the connection.
    if (!reply.hangUp) {
      const std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Stand-in\r\nContent-Type: " +
                               reply.contentType + "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                               "\r\n" + replyHeaders() + "Connection: close\r\n\r\n";
      const std::string whole = head + reply.body;
      (void)!write(fd, whole.data(), whole.size());
    }
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
}

}  // namespace vesklar::test
