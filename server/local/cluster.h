#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "local/process.h"

namespace vesklar::local {

// The server's own PostgreSQL cluster in a folder: created on first use, started listening on a
// socket in its folder and on 127.0.0.1, converted to UTF-8 when an older cluster is not, stopped cleanly at the end.
class EmbeddedCluster {
 public:
  using PhaseFn = std::function<void(const std::string&)>;

  // pgPort 0 picks a free port. A throw-away cluster (not durable) skips every flush to disk.
  EmbeddedCluster(std::string dataDir, unsigned pgPort, bool durable = true);
  EmbeddedCluster(const EmbeddedCluster&) = delete;
  EmbeddedCluster& operator=(const EmbeddedCluster&) = delete;
  ~EmbeddedCluster();

  // Creates (phase "initdb"), starts (phase "postgres") and converts (phase "convert") as needed.
  // Throws with a clear message when the cluster cannot be used, including when another server
  // already uses this folder.
  void start(const PhaseFn& phase);
  // A clean stop: waits for PostgreSQL to write its checkpoint.
  void stop();
  // True while the postgres process runs; reaps it when it has ended.
  bool running();

  std::string conninfo() const;  // for the "vesklar" database
  const std::string& dataDir() const { return dataDir_; }
  unsigned port() const { return port_; }

 private:
  void lockFolder();
  void create();
  void stopOrphan();
  void launch();
  void writeAccessRules();
  void ensureDatabase(const PhaseFn& phase);
  void convertToUtf8(bool resuming);
  std::string conninfoFor(const std::string& dbname) const;

  std::string dataDir_;
  std::string socketDir_;  // empty: TCP on 127.0.0.1 only
  unsigned port_;
  bool durable_;
  std::optional<RunAs> runAs_;
  std::string password_;
  int lockFd_ = -1;
  pid_t pid_ = -1;
};

// The connection string of the cluster in dataDir while a running server holds it (through the
// socket in its folder, with the stored password); nothing when no server uses the folder.
std::optional<std::string> conninfoOfRunningCluster(const std::string& dataDir);

// The secret for signing tokens, kept beside the cluster with mode 0600; created on first use.
std::string installationSecret(const std::string& dataDir);

}  // namespace vesklar::local
