#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engines/pool.h"
#include "engines/provider_link.h"

namespace vesklar::engines {

// The local server as a provider computer: its shared linked engines, offered to the account server
// it was linked to. The offer is kept here, so the link's thread never needs the database.
// Created by the start-up code after the engine pool it lends to the link, and stopped before it.
class LocalProvider {
 public:
  explicit LocalProvider(EnginePool& pool) : pool_(pool) {}
  ~LocalProvider() { stop(); }
  bool linked() const;
  std::optional<ProviderLink::State> state() const;
  // Connects with the code, replacing any earlier link.
  void start(std::string url, std::string code);
  void stop();
  void setOffer(std::vector<ProvidedEngine> engines);

 private:
  std::vector<ProvidedEngine> offer() const;
  EnginePool& pool_;
  mutable std::mutex mutex_, offerMutex_;
  std::unique_ptr<ProviderLink> link_;
  std::vector<ProvidedEngine> offer_;
};

}  // namespace vesklar::engines
