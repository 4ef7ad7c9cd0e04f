#include "local/cluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "db/connection.h"
#include "security/crypto.h"

namespace vesklar::local {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPgBin = "/usr/lib/postgresql/15/bin/";
constexpr const char* kPgAccount = "vesklar-pg";
constexpr const char* kSuperuser = "vesklar";
constexpr const char* kSecretFile = "vesklar-db.secret";

// Built by appending: GCC 12 warns falsely about concatenating a literal to a temporary here.
std::string pgProgram(const char* name) {
  std::string path = kPgBin;
  path.append(name);
  return path;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Written to a temporary name, synced, then renamed: a crash leaves the old file or the new one.
void writeFileAtomically(const fs::path& path, const std::string& content, mode_t mode) {
  const fs::path tmp = path.string() + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot write " + tmp.string());
  bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ok = ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0)
    throw std::runtime_error("cannot write " + path.string());
}

std::optional<RunAs> databaseAccount() {
  if (geteuid() != 0) return std::nullopt;
  passwd* pw = getpwnam(kPgAccount);
  if (!pw) {
    auto made = runProcess({"/usr/sbin/useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
                            "--shell", "/usr/sbin/nologin", kPgAccount},
                           std::nullopt);
    pw = getpwnam(kPgAccount);
    if (!pw) throw std::runtime_error("cannot create the system account " + std::string(kPgAccount) + ": " +
                                      made.output);
  }
  return RunAs{pw->pw_uid, pw->pw_gid};
}

// The database account must be able to reach its folder. Folders above it that bar others get the
// search bit only (no listing), which is all PostgreSQL needs.
void letAccountReach(const fs::path& dir, const RunAs& account) {
  for (fs::path p = dir.parent_path(); !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && st.st_uid != account.uid && !(st.st_mode & S_IXOTH)) {
      if (::chmod(p.c_str(), st.st_mode | S_IXOTH) == 0)
        std::fprintf(stderr, "vesklar-server: allowed the database account to pass through %s\n", p.c_str());
    }
    if (p == p.root_path()) break;
  }
}

void chownTree(const fs::path& path, const RunAs& account) {
  if (::chown(path.c_str(), account.uid, account.gid) != 0)
    throw std::runtime_error("cannot give " + path.string() + " to the database account");
}

unsigned freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free port for the database");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool processIsPostgres(pid_t pid) {
  std::string comm = readFile("/proc/" + std::to_string(pid) + "/comm");
  return comm.starts_with("postgres");
}

}  // namespace

EmbeddedCluster::EmbeddedCluster(std::string dataDir, unsigned pgPort, bool durable)
    : dataDir_(fs::absolute(dataDir).lexically_normal().string()), port_(pgPort), durable_(durable) {
  while (dataDir_.size() > 1 && dataDir_.back() == '/') dataDir_.pop_back();
}

EmbeddedCluster::~EmbeddedCluster() {
  stop();
  if (lockFd_ >= 0) ::close(lockFd_);
}

void EmbeddedCluster::lockFolder() {
  fs::create_directories(fs::path(dataDir_).parent_path());
  const std::string lockPath = dataDir_ + ".lock";
  lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd_ < 0) throw std::runtime_error("cannot open " + lockPath);
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0)
    throw std::runtime_error("another vesklar-server is already using the database in " + dataDir_);
}

void EmbeddedCluster::create() {
  std::error_code ec;
  if (fs::exists(dataDir_, ec) && !fs::is_empty(dataDir_, ec))
    throw std::runtime_error(dataDir_ + " is not empty and holds no database");
  // Built beside the final place and renamed at the end, so a crash never leaves half a cluster.
  const fs::path building = dataDir_ + ".initdb";
  fs::remove_all(building);
  fs::create_directories(building);
  ::chmod(building.c_str(), 0700);
  password_ = security::randomHex(24);
  const fs::path pwfile = dataDir_ + ".initdb-pw";
  writeFileAtomically(pwfile, password_ + "\n", 0600);
  if (runAs_) {
    letAccountReach(building, *runAs_);
    chownTree(building, *runAs_);
    chownTree(pwfile, *runAs_);
  }
  std::vector<std::string> initdb;
  initdb.push_back(pgProgram("initdb"));
  initdb.push_back("--pgdata=" + building.string());
  initdb.push_back("--username=" + std::string(kSuperuser));
  initdb.push_back("--pwfile=" + pwfile.string());
  // One flush of the whole folder below is much faster than initdb's file-by-file one.
  for (const char* arg : {"--no-sync", "--encoding=UTF8", "--locale=C.UTF-8", "--auth-host=scram-sha-256", "--auth-local=peer",
                          "--no-instructions"})
    initdb.emplace_back(arg);
  auto result = runProcess(initdb, runAs_);
  fs::remove(pwfile, ec);
  if (result.exitCode != 0) {
    fs::remove_all(building, ec);
    throw std::runtime_error("initdb failed: " + result.output);
  }
  writeFileAtomically(building / kSecretFile, password_ + "\n", 0600);
  if (durable_) {
    int fd = ::open(building.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::syncfs(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!synced) throw std::runtime_error("cannot flush the new database to disk");
  }
  fs::remove(dataDir_, ec);  // an empty folder left by a caller
  fs::rename(building, dataDir_);
  int dirFd = ::open(fs::path(dataDir_).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

// A postgres left running by a server that was killed before it could stop it: ask it to stop.
void EmbeddedCluster::stopOrphan() {
  std::ifstream pidFile(fs::path(dataDir_) / "postmaster.pid");
  long pid = 0;
  if (!(pidFile >> pid) || pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0 ||
      !processIsPostgres(static_cast<pid_t>(pid)))
    return;
  std::fprintf(stderr, "vesklar-server: stopping a database process left from an earlier run (%ld)\n", pid);
  ::kill(static_cast<pid_t>(pid), SIGINT);
  for (int i = 0; i < 400 && ::kill(static_cast<pid_t>(pid), 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (::kill(static_cast<pid_t>(pid), 0) == 0) ::kill(static_cast<pid_t>(pid), SIGQUIT);
}

void EmbeddedCluster::launch() {
  if (port_ == 0) port_ = freePort();
  // The server talks to its cluster through a socket in the cluster's own folder (0700): cheaper than
  // loopback TCP on every statement, and reachable by no other account. 127.0.0.1 stays open for
  // tools. A folder whose socket path would not fit the system's limit, or whose name the setting
  // cannot hold, keeps TCP only.
  const bool socketFits = dataDir_.size() + std::strlen("/.s.PGSQL.65535") < sizeof(sockaddr_un::sun_path) &&
                          dataDir_.find_first_of(",'\\") == std::string::npos;
  socketDir_ = socketFits ? dataDir_ : std::string();
  writeAccessRules();
  std::vector<std::string> args{pgProgram("postgres"), "-D", dataDir_, "-p", std::to_string(port_)};
  // Imports write millions of position index rows: the index's pages stay in PostgreSQL's own cache
  // (a sixteenth of the memory, 128 MB to 1 GB) and checkpoints come by volume rarely enough that few
  // pages are written whole into the log twice. Nothing replicates from this cluster, so the log holds
  // only what recovery needs: a table filled in the transaction that created it (a large import's
  // index rows) is flushed at commit instead of being logged row by row.
  const long long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  const long long sharedMb =
      std::clamp(pages > 0 && pageSize > 0 ? pages / 16 * pageSize / (1024 * 1024) : 128LL, 128LL, 1024LL);
  const std::string sharedBuffers = "shared_buffers=" + std::to_string(sharedMb) + "MB";
  const std::string socketDirs = "unix_socket_directories=" + socketDir_;
  for (const char* setting : {"listen_addresses=127.0.0.1", socketDirs.c_str(), "unix_socket_permissions=0700",
                              "log_min_messages=warning", "max_connections=100", "max_wal_size=4GB",
                              "wal_compression=lz4", "wal_level=minimal", "max_wal_senders=0",
                              sharedBuffers.c_str()}) {
    args.emplace_back("-c");
    args.emplace_back(setting);
  }
  if (!durable_)
    for (const char* setting : {"fsync=off", "synchronous_commit=off", "full_page_writes=off"}) {
      args.emplace_back("-c");
      args.emplace_back(setting);
    }
  // The database's own messages go to a log in its folder, not into the supervisor's output.
  const std::string logPath = dataDir_ + "/postgres.log";
  int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  pid_ = spawnProcess(args, runAs_, true, logFd);
  if (logFd >= 0) ::close(logFd);
  const std::string info = conninfoFor("postgres");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("PostgreSQL stopped while starting (exit " +
                               std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                               "); is port " + std::to_string(port_) + " free? See " + dataDir_ + "/postgres.log");
    }
    if (PQping(info.c_str()) == PQPING_OK) return;
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("PostgreSQL did not start in time");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

void EmbeddedCluster::ensureDatabase(const PhaseFn& phase) {
  db::Connection admin(conninfoFor("postgres"));
  auto databases = admin.query("SELECT datname, pg_encoding_to_char(encoding) FROM pg_database "
                               "WHERE datname IN ('vesklar', 'vesklar_convert_old')");
  std::optional<std::string> encoding;
  bool interrupted = false;
  for (int i = 0; i < databases.rows(); ++i) {
    if (databases.text(i, 0) == "vesklar") encoding = databases.text(i, 1);
    else interrupted = true;
  }
  if (interrupted) {
    phase("convert");
    convertToUtf8(true);
  } else if (!encoding) {
    admin.query("CREATE DATABASE vesklar ENCODING 'UTF8' TEMPLATE template0 LOCALE 'C.UTF-8'");
  } else if (*encoding != "UTF8") {
    phase("convert");
    convertToUtf8(false);
  }
}

// Copies the database into a new UTF-8 one. The old one is renamed first and dropped last, so an
// interrupted conversion is simply done again from it at the next start.
void EmbeddedCluster::convertToUtf8(bool resuming) {
  db::Connection admin(conninfoFor("postgres"));
  if (resuming) {
    admin.query("DROP DATABASE IF EXISTS vesklar");
  } else {
    admin.query("ALTER DATABASE vesklar RENAME TO vesklar_convert_old");
  }
  admin.query("CREATE DATABASE vesklar ENCODING 'UTF8' TEMPLATE template0 LOCALE 'C.UTF-8'");
  const std::string dump = (fs::path(dataDir_) / "vesklar-convert.dump").string();
  auto dumped = runProcess({pgProgram("pg_dump"), "--format=custom", "--encoding=UTF8",
                            "--file=" + dump, "--dbname=" + conninfoFor("vesklar_convert_old")},
                           std::nullopt);
  if (dumped.exitCode != 0) throw std::runtime_error("converting to UTF-8: pg_dump failed: " + dumped.output);
  auto restored = runProcess({pgProgram("pg_restore"), "--no-owner", "--exit-on-error",
                              "--dbname=" + conninfoFor("vesklar"), dump},
                             std::nullopt);
  if (restored.exitCode != 0)
    throw std::runtime_error("converting to UTF-8: pg_restore failed: " + restored.output);
  admin.query("DROP DATABASE vesklar_convert_old");
  std::error_code ec;
  fs::remove(dump, ec);
}

void EmbeddedCluster::start(const PhaseFn& phase) {
  runAs_ = databaseAccount();
  lockFolder();
  std::error_code ec;
  fs::remove_all(dataDir_ + ".initdb", ec);  // left by a creation that was interrupted
  if (!fs::exists(fs::path(dataDir_) / "PG_VERSION")) {
    phase("initdb");
    create();
  }
  password_ = readFile(fs::path(dataDir_) / kSecretFile);
  while (!password_.empty() && (password_.back() == '\n' || password_.back() == '\r')) password_.pop_back();
  if (password_.empty()) throw std::runtime_error("the database password file is missing in " + dataDir_);
  if (runAs_) letAccountReach(dataDir_, *runAs_);
  phase("postgres");
  stopOrphan();
  // After a kill -9 of the database its last backends may still hold the shared memory for a moment.
  for (int attempt = 1;; ++attempt) {
    try {
      launch();
      break;
    } catch (const std::exception&) {
      if (attempt == 3) throw;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
  ensureDatabase(phase);
}

bool EmbeddedCluster::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void EmbeddedCluster::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGINT);  // fast shutdown: ends sessions, writes a checkpoint
  if (!waitForExit(pid_, 60000)) {
    ::kill(pid_, SIGQUIT);
    waitForExit(pid_, 10000);
  }
  pid_ = -1;
}

// Written at every start, so clusters created before the socket was used accept it too: a password
// on both ways in.
void EmbeddedCluster::writeAccessRules() {
  const fs::path path = fs::path(dataDir_) / "pg_hba.conf";
  writeFileAtomically(path,
                      "# Written by vesklar-server at every start.\n"
                      "local all all scram-sha-256\n"
                      "host all all 127.0.0.1/32 scram-sha-256\n",
                      0600);
  if (runAs_) chownTree(path, *runAs_);
}

std::string EmbeddedCluster::conninfoFor(const std::string& dbname) const {
  const std::string host = socketDir_.empty() ? std::string("127.0.0.1") : db::conninfoValue(socketDir_);
  return "host=" + host + " port=" + std::to_string(port_) + " dbname=" + dbname + " user=" + kSuperuser +
         " password=" + db::conninfoValue(password_) + " connect_timeout=10";
}

std::string EmbeddedCluster::conninfo() const { return conninfoFor("vesklar"); }

std::optional<std::string> conninfoOfRunningCluster(const std::string& dataDir) {
  const std::string lockPath = dataDir + ".lock";
  const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);  // releases the lock when we took it
  if (free) return std::nullopt;
  // postmaster.pid: pid, folder, start time, port, socket folder, listen address, ...
  std::ifstream pidFile(fs::path(dataDir) / "postmaster.pid");
  std::vector<std::string> lines;
  for (std::string line; lines.size() < 5 && std::getline(pidFile, line);) lines.push_back(line);
  std::string password = readFile(fs::path(dataDir) / kSecretFile);
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
  if (lines.size() < 4 || password.empty())
    throw std::runtime_error("the server using " + dataDir + " has not started its database yet");
  const std::string socketDir = lines.size() > 4 ? lines[4] : std::string();
  const std::string host = socketDir.empty() ? std::string("127.0.0.1") : db::conninfoValue(socketDir);
  return "host=" + host + " port=" + lines[3] + " dbname=vesklar user=" + kSuperuser +
         " password=" + db::conninfoValue(password) + " connect_timeout=10";
}

std::string installationSecret(const std::string& dataDir) {
  const fs::path path = fs::path(dataDir) / "vesklar-token.key";
  std::string secret = readFile(path);
  while (!secret.empty() && secret.back() == '\n') secret.pop_back();
  if (secret.size() >= 32) return secret;
  secret = security::randomHex(32);
  writeFileAtomically(path, secret + "\n", 0600);
  return secret;
}

}  // namespace vesklar::local
