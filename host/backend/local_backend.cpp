#include "backend/local_backend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <condition_variable>
#include <thread>
#include <variant>

#include "backend/markers.h"

namespace vesklar::host {
namespace {

const QByteArray kStopCommand = "shutdown\n";

QString describeEnd(const ProcessEvent& end) {
  QStringList parts;
  if (end.exitCode) parts << QStringLiteral("codi de sortida %1").arg(*end.exitCode);
  if (end.signal) parts << QStringLiteral("senyal %1").arg(*end.signal);
  if (parts.isEmpty()) parts << QStringLiteral("estat desconegut");
  return parts.join(QStringLiteral(", "));
}

// Room for the one message an output reader sends: a port or an error text. Closing without a
// message means the output ended before readiness.
class ReadyChannel {
 public:
  using Message = std::variant<quint16, QString>;
  void send(Message message) {
    std::lock_guard lock(mutex_);
    if (closed_ || message_) return;
    message_ = std::move(message);
    ready_.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }
  std::optional<Message> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return message_.has_value() || closed_; });
    return message_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<Message> message_;
  bool closed_ = false;
};

}  // namespace

// Shared with the output readers, which may outlive a start (and, in tests, the supervisor).
struct LocalBackend::Core {
  explicit Core(Platform& p) : platform(p) {}
  Platform& platform;

  // The running (or starting) server. `start` tells which start it belongs to, so that the reader
  // of an old start never clears a newer one.
  struct State {
    std::optional<QString> apiBase;
    std::shared_ptr<ChildProcess> child;
    std::shared_ptr<std::atomic<bool>> exited;
    quint64 start = 0;
  };
  std::mutex stateMutex;
  State state;

  mutable std::mutex phaseMutex;
  QString phase;

  std::once_flag firstRunOnce;
  bool firstRun = false;

  std::atomic<quint64> starts{0};

  void setPhase(const QString& value) {
    {
      std::lock_guard lock(phaseMutex);
      phase = value;
    }
    platform.emitEvent(QStringLiteral("local-backend-phase"), value);
  }

  // Takes the child of the given start out of the state if it is still the current one.
  std::optional<Taken> takeIfCurrent(quint64 start) {
    std::lock_guard lock(stateMutex);
    if (state.start != start || !state.child) return std::nullopt;
    Taken taken{std::move(state.child), std::move(state.exited)};
    state = State{};
    return taken;
  }
};

namespace {

void readerTask(std::shared_ptr<LocalBackend::Core> core, std::shared_ptr<ChildProcess> child,
                std::shared_ptr<QFile> log, std::shared_ptr<ReadyChannel> channel,
                std::shared_ptr<std::atomic<bool>> exited, quint64 start) {
  bool readySeen = false;
  while (auto event = child->next()) {
    if (event->kind == ProcessEvent::Kind::Error) continue;
    if (event->kind == ProcessEvent::Kind::Output) {
      const QString text = QString::fromUtf8(event->data);
      if (log) log->write(text.toUtf8()), log->flush();
      const ChunkMarkers markers = scanChunk(text, readySeen);
      for (const QString& phase : markers.phases) core->setPhase(phase);
      if (markers.readyPort) {
        readySeen = true;
        channel->send(*markers.readyPort);
      }
      continue;
    }
    // The end is in the log before anyone waiting for it hears of it: a quit may end the process then.
    const QString end = QStringLiteral("el backend local ha acabat: ") + describeEnd(*event);
    if (log) log->write(("\n[vesklar] " + end + "\n").toUtf8()), log->flush();
    exited->store(true);
    if (readySeen) {
      core->takeIfCurrent(start);
    } else {
      channel->send(end);
    }
    break;
  }
  if (log) log->close();
  channel->close();
}

// The pid of the last server started for this data folder, so that a later start can find it if it
// outlived its window.
QString pidFilePath(const QString& dataDir) { return dataDir + QStringLiteral("/local-backend.pid"); }

// A server of an earlier run still holding this data folder (its window was killed and it did not
// stop): stop it politely, then by force, before starting ours. Only a live process whose command
// line names this database folder counts as ours; a pid reused by anything else is left alone.
void stopLeftoverServer(Platform& platform, const QString& dataDir, const QString& databaseDir,
                        const std::shared_ptr<QFile>& log, LocalBackend::Timing timing) {
  QFile pidFile(pidFilePath(dataDir));
  if (!pidFile.open(QIODevice::ReadOnly)) return;
  bool ok = false;
  const qint64 pid = pidFile.readAll().trimmed().toLongLong(&ok);
  if (!ok || pid <= 0) return;
  const auto ours = [&] {
    const auto args = platform.processArguments(pid);
    if (!args) return false;
    const qsizetype at = args->indexOf(QStringLiteral("--data-dir"));
    return at >= 0 && at + 1 < args->size() && args->at(at + 1) == databaseDir;
  };
  const auto gone = [&] {
    for (auto deadline = std::chrono::steady_clock::now() + timing.grace; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(timing.poll)) {
      if (!ours()) return true;
    }
    return !ours();
  };
  if (!ours()) return;
  if (log) log->write(QStringLiteral("[vesklar] aturant un backend local anterior (pid %1)\n").arg(pid).toUtf8()), log->flush();
  platform.signalProcess(pid, false);
  if (gone()) return;
  platform.signalProcess(pid, true);
  gone();
}

}  // namespace

LocalBackend::LocalBackend(Platform& platform, Timing timing, LocalPorts ports)
    : core_(std::make_shared<Core>(platform)), timing_(timing), ports_(ports) {}

LocalBackend::~LocalBackend() = default;

void LocalBackend::setPhase(const QString& phase) { core_->setPhase(phase); }

QString LocalBackend::phase() const {
  std::lock_guard lock(core_->phaseMutex);
  return core_->phase;
}

bool LocalBackend::firstRun() {
  std::call_once(core_->firstRunOnce, [&] {
    const Expected<QString> dataDir = core_->platform.appDataDir();
    core_->firstRun = dataDir && !QFileInfo::exists(*dataDir.value + QStringLiteral("/pg/PG_VERSION"));
  });
  return core_->firstRun;
}

QJsonObject LocalBackend::status() {
  const bool first = firstRun();
  return QJsonObject{{QStringLiteral("phase"), phase()}, {QStringLiteral("firstRun"), first}};
}

std::optional<LocalBackend::Taken> LocalBackend::takeBackend() {
  std::lock_guard lock(core_->stateMutex);
  auto& state = core_->state;
  state.apiBase.reset();
  if (!state.child) {
    state.exited.reset();
    return std::nullopt;
  }
  Taken taken{std::move(state.child), std::move(state.exited)};
  state = Core::State{};
  return taken;
}

void LocalBackend::gracefulStop(const Taken& taken, Timing timing) {
  if (taken.exited && taken.child->writeStdin(kStopCommand)) {
    const auto deadline = std::chrono::steady_clock::now() + timing.grace;
    while (std::chrono::steady_clock::now() < deadline) {
      if (taken.exited->load()) return;
      std::this_thread::sleep_for(timing.poll);
    }
    if (taken.exited->load()) return;
  }
  taken.child->kill();
}

void LocalBackend::stop() {
  if (auto taken = takeBackend()) gracefulStop(*taken, timing_);
}

Expected<QString> LocalBackend::ensure() {
  std::lock_guard startGuard(startLock_);
  {
    std::lock_guard lock(core_->stateMutex);
    if (core_->state.apiBase) return Expected<QString>::ok(*core_->state.apiBase);
  }
  Platform& platform = core_->platform;
  const auto launcher = platform.resolveResource(QStringLiteral("server/desktop-local"));
  if (!launcher) return Expected<QString>::fail(QStringLiteral("no trobo el launcher: ") + launcher.error);
  const auto schema = platform.resolveResource(QStringLiteral("schema-full.sql"));
  if (!schema) return Expected<QString>::fail(QStringLiteral("no trobo l'esquema: ") + schema.error);
  const auto dataDir = platform.appDataDir();
  if (!dataDir) return Expected<QString>::fail(QStringLiteral("no trobo app_data_dir: ") + dataDir.error);
  const QString databaseDir = *dataDir.value + QStringLiteral("/pg");
  firstRun();
  setPhase(QStringLiteral("starting"));

  QDir().mkpath(*dataDir.value);
  auto log = std::make_shared<QFile>(*dataDir.value + QStringLiteral("/local-backend.log"));
  if (!log->open(QIODevice::WriteOnly | QIODevice::Truncate)) log.reset();

  const auto program = platform.sidecarProgram();
  if (!program) return Expected<QString>::fail(QStringLiteral("no puc crear el sidecar node: ") + program.error);
  const QStringList args = {*launcher.value,   QStringLiteral("--schema"),  *schema.value,
                            QStringLiteral("--data-dir"), databaseDir,   QStringLiteral("--api-port"),
                            QString::number(ports_.api), QStringLiteral("--pg-port"),
                            QString::number(ports_.postgres)};
  stopLeftoverServer(platform, *dataDir.value, databaseDir, log, timing_);
  auto spawned = platform.spawn(*program.value, args);
  if (!spawned) return Expected<QString>::fail(QStringLiteral("no puc arrencar el sidecar: ") + spawned.error);

  std::shared_ptr<ChildProcess> child = std::move(*spawned.value);
  if (QFile pidFile(pidFilePath(*dataDir.value)); pidFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    pidFile.write(QByteArray::number(child->pid()) + '\n');
  }
  auto channel = std::make_shared<ReadyChannel>();
  auto exited = std::make_shared<std::atomic<bool>>(false);
  const quint64 start = ++core_->starts;
  // The child is in the state while it starts, so that quitting or stopping meanwhile stops it too.
  {
    std::lock_guard lock(core_->stateMutex);
    core_->state = Core::State{std::nullopt, child, exited, start};
  }
  std::thread(readerTask, core_, child, log, channel, exited, start).detach();

  const auto message = channel->receive();
  if (message && std::holds_alternative<quint16>(*message)) {
    const QString address = QStringLiteral("http://127.0.0.1:%1").arg(std::get<quint16>(*message));
    bool stillOurs = false;
    {
      std::lock_guard lock(core_->stateMutex);
      if (core_->state.start == start && core_->state.child) {
        core_->state.apiBase = address;
        stillOurs = true;
      }
    }
    if (stillOurs) {
      setPhase(QStringLiteral("ready"));
      return Expected<QString>::ok(address);
    }
    setPhase(QStringLiteral("failed"));
    return Expected<QString>::fail(QStringLiteral("el backend local s'ha aturat mentre arrencava"));
  }
  setPhase(QStringLiteral("failed"));
  if (message) {
    core_->takeIfCurrent(start);
    return Expected<QString>::fail(std::get<QString>(*message));
  }
  // The output ended without readiness: stop the process rather than leave it running unwatched.
  if (auto taken = core_->takeIfCurrent(start)) {
    std::thread([taken = *taken, timing = timing_] { gracefulStop(taken, timing); }).detach();
  }
  return Expected<QString>::fail(QStringLiteral("el backend local no ha senyalitzat estar llest"));
}

}  // namespace vesklar::host
