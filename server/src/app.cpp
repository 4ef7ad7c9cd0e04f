#include "src/app.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "api/administrators.h"
#include "api/context.h"
#include "db/migrations.h"
#include "db/pool.h"
#include "engines/engine_service.h"
#include "engines/local_provider.h"
#include "engines/provider_hub.h"
#include "games/pgn_import.h"
#include "http/server.h"
#include "local/cluster.h"
#include "ideas/worker.h"
#include "live/feeds.h"
#include "players/player_index.h"
#include "classes/rooms.h"
#include "notifications/hub.h"
#include "security/crypto.h"
#include "security/proxy.h"
#include "src/allocator.h"

namespace vesklar::server {

namespace fs = std::filesystem;

namespace {

void announcePhase(const std::string& phase) {
  std::printf("VESKLAR_PHASE %s\n", phase.c_str());
  std::fflush(stdout);
}

std::string readSchema(const Options& options) {
  if (options.schemaFile.empty()) return std::string(db::builtinSchema());
  std::ifstream in(options.schemaFile, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the schema " + options.schemaFile);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// With an external database the secret lives there, shared by every instance behind the balancer.
std::string sharedSecret(db::Connection& conn) {
  conn.query("INSERT INTO server_secrets (name, value) VALUES ('token', $1) ON CONFLICT (name) DO NOTHING",
             {security::randomHex(32)});
  return conn.query("SELECT value FROM server_secrets WHERE name = 'token'").text(0, 0);
}

// A throw-away folder in the temporary folder (TMPDIR): the cluster of a run without --data-dir, or
// the files folder of one on --database-url; removed at the end.
struct TemporaryFolder {
  std::string path;
  explicit TemporaryFolder(mode_t mode) {
    std::string pattern = (fs::temp_directory_path() / "vesklar-server-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    path = pattern;
    ::chmod(path.c_str(), mode);
  }
  ~TemporaryFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

bool stdinIsPipe() {
  struct stat st {};
  return ::fstat(STDIN_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

}  // namespace

int runServer(const Options& options) {
  tuneAllocator(options.threads);
  // A supervisor that has gone away leaves our output without a reader: writing to it must fail,
  // not end the process before it has stopped its database.
  ::signal(SIGPIPE, SIG_IGN);
  // Signals are taken by one waiting thread; every thread started from here on inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::unique_ptr<TemporaryFolder> scratch;
  std::unique_ptr<local::EmbeddedCluster> cluster;
  std::string conninfo = options.databaseUrl;
  if (conninfo.empty()) {
    std::string dataDir = options.dataDir;
    if (dataDir.empty()) {
      scratch = std::make_unique<TemporaryFolder>(0755);  // the database account must reach it as root
      dataDir = scratch->path + "/pg";
    }
    cluster = std::make_unique<local::EmbeddedCluster>(dataDir, options.pgPort, scratch == nullptr);
    cluster->start(announcePhase);
    conninfo = cluster->conninfo();
  }

  // Files written for requests (uploads while they are read, copies of opened files) stay with the
  // data: beside the cluster folder, in the throw-away folder, or (on an external database, with no
  // data folder) in a folder of this run in the temporary folder. Never loose in a shared folder.
  std::unique_ptr<TemporaryFolder> ownFiles;
  std::string filesDir;
  if (scratch) filesDir = scratch->path + "/files";
  else if (cluster) filesDir = cluster->dataDir() + ".files";
  else filesDir = (ownFiles = std::make_unique<TemporaryFolder>(0700))->path;
  fs::create_directories(filesDir);
  ::chmod(filesDir.c_str(), 0700);

  announcePhase("schema");
  std::string secret;
  {
    db::Connection conn(conninfo);
    db::migrate(conn, db::parseMigrations(readSchema(options)));
    // Cloud instances behind one balancer must share the secret, so the cloud keeps it in the database.
    secret = options.mode == Mode::Local ? local::installationSecret(cluster->dataDir()) : sharedSecret(conn);
    if (options.mode == Mode::Cloud) api::promoteNamedAdministrators(options, conn);
  }

  announcePhase("server");
  int exitCode = 0;
  {
    // The services, in the order they depend on each other; they are stopped in the reverse order
    // once the HTTP server (declared after them) has ended its connections.
    FreeMemoryReturn freeMemoryReturn(std::chrono::seconds(10));
    db::Pool pool(conninfo, options.threads);
    // Before the hub, whose thread calls into it until the hub stops.
    classes::ClassRooms classRooms(
        conninfo, !options.livekitUrl.empty() && !options.livekitKey.empty() && !options.livekitSecret.empty());
    notifications::NotificationHub hub(conninfo);
    engines::EngineService engineService(engines::defaultEngineProcesses());
    engines::ProviderHub providers;
    engines::LocalProvider localProvider(engineService.pool());
    live::BroadcastFeeds feeds(options.broadcastFeeds, std::chrono::milliseconds(options.broadcastPollMs),
                               options.lichessUrl);
    ideas::IdeaWorker ideaWorker(conninfo, engineService.pool(), options.explorerStoreRows);
    mail::Mailer mailer(options.smtpUrl, options.outboxDir, "Vesklar <no-reply@vesklar.app>", options.smtpCaFile);
    http::Router router;
    http::HttpConfig config;
    config.listen = options.listen;
    config.port = options.apiPort;
    config.serveUi = options.serveUi;
    config.helpMedia = options.helpMedia;
    config.corsOrigins = options.corsOrigins;
    if (!options.publicUrl.empty()) config.corsOrigins.push_back(options.publicUrl);
    config.threads = options.threads;
    config.heartbeatSeconds = options.heartbeatSeconds;
    config.spoolBody = api::isUploadRoute;
    config.bodyLimitFor = api::ownBodyLimit;
    config.deflateAnswers = api::deflatesAnswers;
    config.spoolDir = filesDir;
    if (!options.trustedProxies.empty()) {
      auto proxies = std::make_shared<security::TrustedProxies>(options.trustedProxies);
      config.clientAddress = [proxies](const std::string& peer, std::string_view forwardedFor) {
        return proxies->clientAddress(peer, forwardedFor);
      };
    }
    http::HttpServer server(config, router);
    const std::string host = options.listen == "0.0.0.0" || options.listen == "::" ? "127.0.0.1" : options.listen;
    std::string publicUrl =
        options.publicUrl.empty() ? "http://" + host + ":" + std::to_string(server.port()) : options.publicUrl;
    api::Context ctx{options, pool, secret, mailer, hub, engineService, providers, localProvider, publicUrl, filesDir, feeds,
                     classRooms};
    api::registerRoutes(router, ctx);
    {
      // Imports whose server stopped half-way will never finish: their logs say so. An embedded
      // cluster belongs to this server alone, so none of its imports can be running yet.
      auto conn = pool.acquire();
      games::failAbandonedImports(*conn, options.databaseUrl.empty());
    }
    api::resumeEngineProviderLink(ctx);
    api::watchAccountChanges(ctx);
    if (options.mode == Mode::Cloud) classRooms.attach(hub);
    // Only cloud instances share rounds (a desktop asks the cloud); it spares a desktop's hub from
    // waking every 50 ms for a channel nobody writes.
    if (options.mode == Mode::Cloud) feeds.attach(hub, pool);
    hub.start();
    // The rounds are loaded once the hub listens: a change another instance published in between
    // would otherwise never reach this one.
    for (int waited = 0; options.mode == Mode::Cloud && !hub.listening() && waited < 5000; waited += 20)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    feeds.start(&pool);
    // The cloud keeps the player index of its games; a desktop's server asks the cloud for players.
    players::PlayerIndexer playerIndexer(pool);
    if (options.mode == Mode::Cloud) playerIndexer.start();
    // Idea reports are a cloud feature; an embedded cluster's running ideas died with this server.
    if (options.mode == Mode::Cloud) ideaWorker.start(options.databaseUrl.empty());

    std::thread signalWaiter([&server, stopSignals] {
      int signal = 0;
      sigwait(&stopSignals, &signal);
      server.requestStop(0);
    });
    signalWaiter.detach();
    // "shutdown" stops the server. A local server whose standard input is a pipe was started by a
    // supervisor (the desktop window): the end of that input means the supervisor has gone, even by
    // kill -9, and the server must not outlive it. Other input (none, a terminal, a file) ending
    // means nothing.
    const bool supervised = options.mode == Mode::Local && stdinIsPipe();
    std::thread stdinReader([&server, supervised] {
      std::string line;
      while (std::getline(std::cin, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line == "shutdown") {
          server.requestStop(0);
          return;
        }
      }
      if (supervised) {
        std::fprintf(stderr, "vesklar-server: standard input closed, stopping\n");
        server.requestStop(0);
      }
    });
    stdinReader.detach();
    // A database that dies under us leaves nothing to serve: stop, so the supervisor can start afresh.
    std::atomic<bool> watching{true};
    std::thread watcher([&] {
      while (watching && cluster) {
        if (!cluster->running()) {
          std::fprintf(stderr, "vesklar-server: PostgreSQL stopped unexpectedly\n");
          server.requestStop(1);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });

    // Scheduled work: automatic imports from online accounts (cloud) and import sources with a schedule
    // (both modes), looked for every --schedule-check seconds.
    std::mutex schedulerMutex;
    std::condition_variable schedulerWake;
    bool schedulerStop = false;
    std::thread scheduler = std::thread([&] {
      std::unique_lock lock(schedulerMutex);
      while (!schedulerWake.wait_for(lock, std::chrono::seconds(options.scheduleCheckSeconds),
                                     [&] { return schedulerStop; })) {
        lock.unlock();
        for (const auto& [what, run] : {std::pair{"automatic imports", &api::runDueAutoImports},
                                        std::pair{"import sources", &api::runDueImportSources}}) {
          try {
            run(ctx);
          } catch (const std::exception& e) {
            std::fprintf(stderr, "vesklar-server: %s: %s\n", what, e.what());
          }
        }
        lock.lock();
      }
    });

    std::printf("VESKLAR_READY %u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    server.run();
    watching = false;
    watcher.join();
    {
      std::lock_guard lock(schedulerMutex);
      schedulerStop = true;
    }
    schedulerWake.notify_all();
    if (scheduler.joinable()) scheduler.join();
    // The provider link runs engines of the pool; the hub's thread listens on the database.
    localProvider.stop();
    playerIndexer.stop();
    ideaWorker.stop();
    feeds.stop();
    hub.stop();
    exitCode = server.exitCode();
  }
  if (cluster) cluster->stop();
  return exitCode;
}

}  // namespace vesklar::server
