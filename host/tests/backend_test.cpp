/*
 * Tests the ready-marker parsing and the LocalBackend supervisor against a FakePlatform whose
 * processes the test drives. Supervisor sets up a temporary data folder and two resources. Tests
 * script each spawned FakeProcess through onSpawn, output, terminate and onStdin, then check the
 * address answered, the phase events emitted, the log file, the pid record and the signals sent.
 * Several tests call ensure on other threads and poll with short sleeps for work the backend does
 * elsewhere.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <future>
#include <thread>

#include "backend/local_backend.h"
#include "backend/markers.h"
#include "fake_platform.h"

using namespace vesklar::host;
using vesklar::host::testing::FakePlatform;
using vesklar::host::testing::FakeProcess;
using namespace std::chrono_literals;

// Values that are empty, zero, out of range, negative, non-numeric or overflowing fall back to
// 3199; a leading plus is accepted, e.g. "+4100" gives 4100, and 65535 is kept.
TEST(ReadyMarkers, PortValues) {
  const struct {
    const char* value;
    quint16 port;
  } cases[] = {
      {"4100", 4100}, {"+4100", 4100}, {"", 3199},    {"70000", 3199}, {"65535", 65535},
      {"0", 3199},    {"41a", 3199},   {"-5", 3199},  {"4 100", 3199}, {"99999999999999999999", 3199},
  };
  for (const auto& c : cases) EXPECT_EQ(parseReadyPort(QString::fromLatin1(c.value)), c.port) << c.value;
}

// A marker counts only at the start of a trimmed line, with or without a space after it. The first
// READY in a chunk gives the port, and a bare READY gives 3199. When readySeen is already true,
// both phases and READY are ignored, while a phase after READY in the same chunk is kept.
TEST(ReadyMarkers, ChunkScanning) {
  const struct {
    const char* chunk;
    bool readySeen;
    QStringList phases;
    std::optional<quint16> port;
  } cases[] = {
      {"  VESKLAR_PHASE   initdb  \r\n", false, {"initdb"}, std::nullopt},
      {"VESKLAR_PHASEschema\n", false, {"schema"}, std::nullopt},
      {"VESKLAR_PHASE   \n", false, {}, std::nullopt},
      {"VESKLAR_READY 4100\nVESKLAR_PHASE server\n", false, {"server"}, 4100},
      {"VESKLAR_READY\n", false, {}, 3199},
      {"VESKLAR_READY 4100\nVESKLAR_READY 4200\n", false, {}, 4100},
      {"VESKLAR_PHASE late\nVESKLAR_READY 4300\n", true, {}, std::nullopt},
      {"log line mentioning VESKLAR_READY 1\n", false, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const ChunkMarkers markers = scanChunk(QString::fromLatin1(c.chunk), c.readySeen);
    EXPECT_EQ(markers.phases, c.phases) << c.chunk;
    EXPECT_EQ(markers.readyPort, c.port) << c.chunk;
  }
}

namespace {

// A platform with its resources and data folder in place, and a backend with short stop waits.
struct Supervisor {
  QTemporaryDir home;
  FakePlatform platform;
  std::unique_ptr<LocalBackend> backend;

  // Short StopTiming values keep the graceful-stop waits brief in tests.
  explicit Supervisor(StopTiming timing = {200ms, 5ms}) {
    platform.dataDir = Expected<QString>::ok(home.path() + QStringLiteral("/data"));
    // Resources map relative names to fixed fake paths, which then appear as they are in the spawn
    // arguments.
    platform.resources.insert(QStringLiteral("server/desktop-local"), QStringLiteral("/res/server/desktop-local"));
    platform.resources.insert(QStringLiteral("schema-full.sql"), QStringLiteral("/res/schema-full.sql"));
    backend = std::make_unique<LocalBackend>(platform, timing);
  }
  QStringList phases() {
    QStringList out;
    for (const QJsonValue& v : platform.payloadsOf(QStringLiteral("local-backend-phase"))) out << v.toString();
    return out;
  }
  QByteArray log() {
    QFile file(home.path() + QStringLiteral("/data/local-backend.log"));
    // A missing log reads as "<no log>", so contains() checks fail rather than error.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no log>");
  }
  std::future<Expected<QString>> ensureLater() {
    // launch::async runs ensure on a new thread, so the test can feed output while ensure waits.
    return std::async(std::launch::async, [this] { return backend->ensure(); });
  }
  // Waits until the n-th process has been spawned.
  std::shared_ptr<FakeProcess> waitForProcess(std::size_t i) {
    // Polls for about two seconds, 2000 tries of 1ms, and answers null if no process appears.
    for (int tries = 0; tries < 2000; ++tries) {
      if (auto p = platform.process(i)) return p;
      std::this_thread::sleep_for(1ms);
    }
    return nullptr;
  }
};

}  // namespace

TEST(LocalBackend, StartsWithTheNineArgumentsFollowsPhasesAndAnswersTheAddress) {
  Supervisor s;
  s.platform.onSpawn = [](FakeProcess& p) {
    p.output("VESKLAR_PHASE postgres\n");
    p.output("hello\nVESKLAR_READY 4100\nVESKLAR_PHASE server\n");
  };
  const auto address = s.backend->ensure();
  ASSERT_TRUE(address) << address.error.toStdString();
  EXPECT_EQ(*address.value, "http://127.0.0.1:4100");
  EXPECT_EQ(s.phases(), QStringList({"starting", "postgres", "server", "ready"}));
  const QString pg = s.home.path() + "/data/pg";
  // The arguments are the launcher resource, the schema, data-dir pg under the data folder and the
  // two default ports.
  EXPECT_EQ(s.platform.spawnArgs.at(0),
            QStringList({"/res/server/desktop-local", "--schema", "/res/schema-full.sql", "--data-dir", pg,
                         "--api-port", "3199", "--pg-port", "5440"}));
  EXPECT_EQ(s.backend->status().value("phase").toString(), "ready");
  // The log keeps the child's raw output, marker lines included.
  EXPECT_TRUE(s.log().contains("hello\nVESKLAR_READY 4100"));

  // Already running: the same address, nothing started.
  EXPECT_EQ(*s.backend->ensure().value, "http://127.0.0.1:4100");
  EXPECT_EQ(s.platform.spawnCount(), 1u);

  // Phase markers after readiness are ignored.
  s.platform.process(0)->output("VESKLAR_PHASE late\n");
  // The fake ends as soon as anything is written to its stdin, so stop is expected to write
  // "shutdown\n" and never kill.
  s.platform.process(0)->onStdin = [p = s.platform.process(0)](const QByteArray&) { p->terminate(0); };
  s.backend->stop();
  EXPECT_FALSE(s.phases().contains("late"));
  EXPECT_EQ(s.platform.process(0)->written(), "shutdown\n");
  EXPECT_EQ(s.platform.process(0)->killCount(), 0);
}

// Two ensure calls at the same time must share the one starting process and both answer its
// address.
TEST(LocalBackend, TwoStartsAtOnceStartOneServer) {
  Supervisor s;
  auto first = s.ensureLater();
  auto second = s.ensureLater();
  auto process = s.waitForProcess(0);
  ASSERT_TRUE(process);
  process->output("VESKLAR_READY 4200\n");
  EXPECT_EQ(*first.get().value, "http://127.0.0.1:4200");
  EXPECT_EQ(*second.get().value, "http://127.0.0.1:4200");
  EXPECT_EQ(s.platform.spawnCount(), 1u);
  process->terminate(0);
}

// Launcher, schema and data-folder failures come before any phase event, while sidecar and spawn
// failures come after "starting".
TEST(LocalBackend, FailuresBeforeStarting) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> breakIt;
    const char* answer;
    QStringList phases;
  };
  const Case cases[] = {
      {"launcher", [](FakePlatform& p) { p.resources.remove("server/desktop-local"); },
       "no trobo el launcher: no existeix server/desktop-local", {}},
      {"schema", [](FakePlatform& p) { p.resources.remove("schema-full.sql"); },
       "no trobo l'esquema: no existeix schema-full.sql", {}},
      {"data folder", [](FakePlatform& p) { p.dataDir = Expected<QString>::fail("cap"); },
       "no trobo app_data_dir: cap", {}},
      {"sidecar", [](FakePlatform& p) { p.sidecar = Expected<QString>::fail("no hi és"); },
       "no puc crear el sidecar node: no hi és", {"starting"}},
      {"spawn", [](FakePlatform& p) { p.spawnError = "Permission denied"; },
       "no puc arrencar el sidecar: Permission denied", {"starting"}},
  };
  for (const Case& c : cases) {
    Supervisor s;
    c.breakIt(s.platform);
    const auto result = s.backend->ensure();
    EXPECT_FALSE(result) << c.name;
    EXPECT_EQ(result.error.toStdString(), c.answer) << c.name;
    EXPECT_EQ(s.phases(), c.phases) << c.name;
  }
}

// A nonzero exit before READY fails ensure, sets the phase to failed and adds a [vesklar] line to
// the log; the next ensure spawns again and starts a fresh log.
TEST(LocalBackend, ExitBeforeReadinessFailsAndTheNextCallStartsAfreshWithANewLog) {
  Supervisor s;
  s.platform.onSpawn = [](FakeProcess& p) {
    p.output("first run output\n");
    p.terminate(3);
  };
  const auto failed = s.backend->ensure();
  EXPECT_EQ(failed.error.toStdString(), "el backend local ha acabat: codi de sortida 3");
  EXPECT_EQ(s.backend->phase(), "failed");
  EXPECT_TRUE(s.log().contains("[vesklar] el backend local ha acabat: codi de sortida 3"));

  s.platform.onSpawn = [](FakeProcess& p) { p.output("VESKLAR_READY 4300\n"); };
  EXPECT_EQ(*s.backend->ensure().value, "http://127.0.0.1:4300");
  EXPECT_EQ(s.platform.spawnCount(), 2u);
  EXPECT_FALSE(s.log().contains("first run output"));
  s.platform.process(1)->terminate(0);
}

TEST(LocalBackend, OutputEndingWithoutReadinessStopsTheProcess) {
  Supervisor s;
  s.platform.onSpawn = [](FakeProcess& p) {
    p.output("VESKLAR_PHASE postgres\n");
    // Making the shutdown write fail leaves a kill as the only way to stop; the kill can happen on
    // another thread, hence the polling loop.
    p.stdinWorks = false;  // it no longer listens either
    p.closeStream();
  };
  const auto result = s.backend->ensure();
  EXPECT_EQ(result.error.toStdString(), "el backend local no ha senyalitzat estar llest");
  EXPECT_EQ(s.backend->phase(), "failed");
  auto process = s.platform.process(0);
  for (int i = 0; i < 2000 && process->killCount() == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(process->killCount(), 1);
}

TEST(LocalBackend, DeathAfterReadinessClearsTheStateAndTheNextCallRestarts) {
  Supervisor s;
  s.platform.onSpawn = [](FakeProcess& p) { p.output("VESKLAR_READY 4400\n"); };
  ASSERT_TRUE(s.backend->ensure());
  // Ends by signal 11 rather than an exit code; ensure is polled below because the backend notices
  // the death asynchronously.
  s.platform.process(0)->terminate(std::nullopt, 11);
  for (int i = 0; i < 2000 && !s.log().contains("senyal 11"); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(s.log().contains("\n[vesklar] el backend local ha acabat: senyal 11\n"));

  s.platform.onSpawn = [](FakeProcess& p) { p.output("VESKLAR_READY 4450\n"); };
  QString address;
  for (int i = 0; i < 2000 && address != "http://127.0.0.1:4450"; ++i) {
    address = s.backend->ensure().value.value_or(QString());
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(address, "http://127.0.0.1:4450");
  EXPECT_EQ(s.platform.spawnCount(), 2u);
  s.platform.process(1)->terminate(0);
}

// The first process is still stopping when a second start is made; its later end must not clear
// the new state, so ensure keeps answering 4600 with no third spawn.
TEST(LocalBackend, AnOldReaderNeverClearsANewerStart) {
  Supervisor s;
  s.platform.onSpawn = [](FakeProcess& p) { p.output("VESKLAR_READY 4500\n"); };
  ASSERT_TRUE(s.backend->ensure());
  auto old = s.platform.process(0);
  // Stopped by the interface, but the old process takes its time to end.
  old->stdinWorks = true;
  std::thread stopper([&] { s.backend->stop(); });
  // Waits until stop has written to the old process, that is, until the stop is under way.
  for (int i = 0; i < 2000 && old->written().isEmpty(); ++i) std::this_thread::sleep_for(1ms);
  s.platform.onSpawn = [](FakeProcess& p) { p.output("VESKLAR_READY 4600\n"); };
  EXPECT_EQ(*s.backend->ensure().value, "http://127.0.0.1:4600");
  old->terminate(0);  // the old reader sees its end after the new start is in place
  stopper.join();
  // Gives the old process's reader time to handle its end before the check.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(*s.backend->ensure().value, "http://127.0.0.1:4600");
  EXPECT_EQ(s.platform.spawnCount(), 2u);
  s.platform.process(1)->terminate(0);
}

TEST(LocalBackend, StoppingWhileStartingStopsTheStartingServer) {
  Supervisor s;
  auto pending = s.ensureLater();
  auto process = s.waitForProcess(0);
  ASSERT_TRUE(process);
  process->output("VESKLAR_PHASE initdb\n");
  process->onStdin = [process](const QByteArray&) { process->terminate(0); };
  for (int i = 0; i < 2000; ++i) {
    // The start registers its child before waiting; until then there is nothing to take.
    if (auto taken = s.backend->takeBackend()) {
      LocalBackend::gracefulStop(*taken, s.backend->timing());
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(process->written(), "shutdown\n");
  const auto result = pending.get();
  EXPECT_FALSE(result);
  EXPECT_EQ(process->killCount(), 0);
  EXPECT_EQ(s.backend->phase(), "failed");
}

TEST(LocalBackend, GracefulStop) {
  const struct {
    const char* name;
    bool stdinWorks;
    bool endsOnShutdown;
    int kills;
  } cases[] = {
      {"ends when asked", true, true, 0},
      {"ignores shutdown: killed after the grace period", true, false, 1},
      {"stdin closed: killed at once", false, false, 1},
  };
  for (const auto& c : cases) {
    // {50ms, 2ms} keeps the grace period short for the case that ignores shutdown.
    Supervisor s({50ms, 2ms});
    s.platform.onSpawn = [](FakeProcess& p) { p.output("VESKLAR_READY 4700\n"); };
    ASSERT_TRUE(s.backend->ensure());
    auto process = s.platform.process(0);
    process->stdinWorks = c.stdinWorks;
    if (c.endsOnShutdown) process->onStdin = [process](const QByteArray&) { process->terminate(0); };
    s.backend->stop();
    EXPECT_EQ(process->killCount(), c.kills) << c.name;
    EXPECT_FALSE(s.backend->takeBackend()) << c.name;
  }
  Supervisor idle;
  idle.backend->stop();  // no server: answers at once
  EXPECT_EQ(idle.platform.spawnCount(), 0u);
}

// firstRun is fixed the first time status is asked, so creating PG_VERSION afterwards does not
// change it; an existing pg/PG_VERSION means not a first run, and a failing data folder gives
// false.
TEST(LocalBackend, FirstRunIsFixedAtTheFirstQuestion) {
  Supervisor fresh;
  EXPECT_EQ(fresh.backend->status(), QJsonObject({{"phase", ""}, {"firstRun", true}}));
  QDir().mkpath(fresh.home.path() + "/data/pg");
  QFile(fresh.home.path() + "/data/pg/PG_VERSION").open(QIODevice::WriteOnly);
  EXPECT_TRUE(fresh.backend->status().value("firstRun").toBool());

  Supervisor existing;
  QDir().mkpath(existing.home.path() + "/data/pg");
  QFile(existing.home.path() + "/data/pg/PG_VERSION").open(QIODevice::WriteOnly);
  EXPECT_FALSE(existing.backend->status().value("firstRun").toBool());

  Supervisor noFolder;
  noFolder.platform.dataDir = Expected<QString>::fail("cap");
  EXPECT_FALSE(noFolder.backend->status().value("firstRun").toBool());
}

// A server of an earlier run, recorded by pid, that still holds this data folder is stopped before
// the new one starts; a recorded pid that now belongs to something else is left alone.
TEST(LocalBackend, AServerLeftByAnEarlierRunIsStoppedFirst) {
  struct Case {
    const char* name;
    const char* recorded;                         // the pid file's contents, null for none
    QStringList arguments;                        // the command line of pid 77, empty for no such process
    bool obeysTerm;
    std::vector<std::pair<qint64, bool>> sent;    // (pid, forced)
  };
  const QString pg = QStringLiteral("<data>/pg");
  // The sidecar path comes first, then the same arguments as a real spawn, with <data> replaced by
  // the temporary folder; the "another data folder" case shows that a different --data-dir is not
  // matched.
  const QStringList ours = {"/opt/vesklar/vesklar-server", "/res/server/desktop-local", "--schema", "/res/schema-full.sql",
                            "--data-dir", pg, "--api-port", "3199", "--pg-port", "5440"};
  const Case cases[] = {
      {"no record", nullptr, ours, true, {}},
      {"recorded, gone", "77\n", {}, true, {}},
      {"recorded, ours, stops when asked", "77\n", ours, true, {{77, false}}},
      {"recorded, ours, ignores the request", "77\n", ours, false, {{77, false}, {77, true}}},
      {"pid reused by another program", "77\n", {"/usr/bin/editor", "notes.txt"}, true, {}},
      {"another data folder", "77\n", {"vesklar-server", "--data-dir", "/elsewhere/pg"}, true, {}},
      {"garbage record", "seventy\n", ours, true, {}},
  };
  for (const Case& c : cases) {
    Supervisor s({60ms, 2ms});
    const QString dataDir = s.home.path() + QStringLiteral("/data");
    QDir().mkpath(dataDir);
    if (c.recorded) {
      QFile record(dataDir + QStringLiteral("/local-backend.pid"));
      ASSERT_TRUE(record.open(QIODevice::WriteOnly));
      record.write(c.recorded);
    }
    if (!c.arguments.isEmpty()) {
      QStringList args = c.arguments;
      args.replaceInStrings(QStringLiteral("<data>"), dataDir);
      s.platform.others.insert(77, args);
    }
    // A forced signal always succeeds, while a plain one succeeds only when the case says the
    // process obeys.
    s.platform.onSignal = [&](qint64, bool force) { return force || c.obeysTerm; };
    // The new server may only start once the old one is gone.
    bool oldGoneAtSpawn = false;
    s.platform.onSpawn = [&](FakeProcess& p) {
      // Checked at spawn time, so a new server started while pid 77 still exists fails the case.
      oldGoneAtSpawn = c.sent.empty() || !s.platform.processArguments(77);
      p.output("VESKLAR_READY 4800\n");
    };
    ASSERT_TRUE(s.backend->ensure()) << c.name;
    EXPECT_EQ(s.platform.signalsSent, c.sent) << c.name;
    EXPECT_TRUE(oldGoneAtSpawn) << c.name;
    EXPECT_EQ(s.log().contains("backend local anterior (pid 77)"), !c.sent.empty()) << c.name;
    // The new server is recorded for the next start.
    QFile record(dataDir + QStringLiteral("/local-backend.pid"));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly)) << c.name;
    // 1000 is the pid the fake gives its first process; it replaces whatever was recorded, garbage
    // included.
    EXPECT_EQ(record.readAll(), "1000\n") << c.name;
    s.platform.process(0)->terminate(0);
  }
}
