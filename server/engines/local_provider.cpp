/*
 * Owns at most one provider link and the engine offer that link announces. mutex_ guards the link
 * and offerMutex_ guards the offer. The link's callback reads only the offer, so it never waits on
 * mutex_ while start, stop or setOffer hold it.
 */
#include "engines/local_provider.h"

#include <utility>

namespace vesklar::engines {

bool LocalProvider::linked() const {
  std::lock_guard lock(mutex_);
  return link_ != nullptr;
}

std::optional<ProviderLink::State> LocalProvider::state() const {
  std::lock_guard lock(mutex_);
  if (!link_) return std::nullopt;
  return link_->state();
}

void LocalProvider::start(std::string url, std::string code) {
  auto fresh = std::make_unique<ProviderLink>(std::move(url), std::move(code), [this] { return offer(); }, pool_);
  std::unique_ptr<ProviderLink> old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(link_, std::move(fresh));
  }
  // Destroyed outside the lock: its thread may be asking for the offer meanwhile.
}

void LocalProvider::stop() {
  std::unique_ptr<ProviderLink> old;
  // The lock is declared after old, so it is released first and the link is destroyed outside it.
  std::lock_guard lock(mutex_);
  old = std::move(link_);
}

void LocalProvider::setOffer(std::vector<ProvidedEngine> engines) {
  {
    std::lock_guard lock(offerMutex_);
    offer_ = std::move(engines);
  }
  std::lock_guard lock(mutex_);
  if (link_) link_->announce();
}

std::vector<ProvidedEngine> LocalProvider::offer() const {
  std::lock_guard lock(offerMutex_);
  return offer_;
}

}  // namespace vesklar::engines
