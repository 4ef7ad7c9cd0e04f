#pragma once

#include <QByteArray>
#include <QString>

namespace vesklar::host {

// The content security policy of the built-in pages. Inline scripts are admitted by their SHA-256
// hashes, computed from the page being served, so a rebuilt interface never needs the host rebuilt
// to stay allowed.
QString contentSecurityPolicy(const QByteArray& html);

// index.html as served: the policy as a <meta http-equiv> first thing in <head> (a scheme handler
// cannot send response headers), and the style nonce placeholder filled.
QByteArray preparePage(const QByteArray& html, const QByteArray& styleNonce);

}  // namespace vesklar::host
