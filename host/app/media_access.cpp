/*
 * Both origin and page must be on the built-in scheme and host; the page path then decides which
 * capture kinds pass.
 */
#include "app/media_access.h"

#include "app/config.h"

namespace vesklar::host {

namespace {

bool ownInterface(const QUrl& url) {
  return url.scheme() == QLatin1String(config::kAssetScheme) && url.host() == QLatin1String(config::kAssetHost);
}

}  // namespace

bool grantsMediaAccess(const QUrl& origin, const QUrl& page, MediaRequest request) {
  if (request == MediaRequest::Other || !ownInterface(origin) || !ownInterface(page)) return false;
  const QString path = page.path();
  const bool coachBoard = path == u"/tables" || path.startsWith(u"/tables/");
  // "/class/" is seven characters, so a further path segment is required.
  const bool classPage = path.startsWith(u"/class/") && path.size() > 7;
  if (request == MediaRequest::Screen) return coachBoard;
  return classPage || coachBoard;
}

}  // namespace vesklar::host
