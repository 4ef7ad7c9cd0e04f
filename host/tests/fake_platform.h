/*
 * Implements the Platform and ChildProcess interfaces with public fields, so tests set each answer
 * and read back each call. Window queries return the optional fields as set, window and dialog
 * actions append readable lines to string lists, and spawn gives the code under test a handle that
 * forwards to a FakeProcess the test reaches through process(i). Events, spawned processes and
 * earlier-run processes each have their own mutex and locking helpers, because threads started by
 * the code under test touch them; the other fields have no lock.
 */
#pragma once

// A platform for logic tests: a window that is only numbers, dialogs that answer what the test
// queued, processes whose output the test writes, and an update server that is a map.

#include <QJsonValue>
#include <QMap>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "menu/native_menu.h"
#include "platform/platform.h"

#include <ostream>

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace vesklar::host::testing {

// A child whose events the test pushes; `next` blocks until there is one or the stream is closed.
class FakeProcess : public ChildProcess {
 public:
  // Queues an Output event; like every push it is dropped once the stream is closed.
  void output(const QByteArray& bytes) { push({ProcessEvent::Kind::Output, bytes, {}, {}}); }
  // Queues Terminated and then closes the stream, so a reader gets the termination and then
  // nullopt, and anything pushed later is ignored.
  void terminate(std::optional<int> code, std::optional<int> signal = {}) {
    push({ProcessEvent::Kind::Terminated, {}, code, signal});
    closeStream();
  }
  // Closing wakes every waiting next(); events already queued are still handed out before nullopt.
  void closeStream() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  // Waits until an event is queued or the stream is closed, so events come out in push order and
  // nullopt only after the queue is drained.
  std::optional<ProcessEvent> next() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !events_.empty() || closed_; });
    if (events_.empty()) return std::nullopt;
    ProcessEvent event = events_.front();
    events_.pop_front();
    return event;
  }
  // The hook is copied under the lock and called after releasing it, so onStdin can push output
  // back without deadlocking on mutex_; the result is stdinWorks whatever the hook does.
  bool writeStdin(const QByteArray& bytes) override {
    std::function<void(const QByteArray&)> hook;
    {
      std::lock_guard lock(mutex_);
      stdinWrites.append(bytes);
      hook = onStdin;
    }
    if (hook) hook(bytes);
    return stdinWorks;
  }
  // Counts the call and ends the process as if by signal 9 with no exit code; a second kill still
  // counts, but its Terminated event is discarded because the stream is already closed.
  void kill() override {
    {
      std::lock_guard lock(mutex_);
      ++kills;
    }
    terminate(std::nullopt, 9);
  }

  int killCount() {
    std::lock_guard lock(mutex_);
    return kills;
  }
  QByteArray written() {
    std::lock_guard lock(mutex_);
    return stdinWrites;
  }

  // These fields are unlocked, so set them before the process is handed over, for example inside
  // onSpawn.
  bool stdinWorks = true;
  std::function<void(const QByteArray&)> onStdin;
  qint64 fakePid = 0;
  qint64 pid() const override { return fakePid; }

 private:
  void push(ProcessEvent event) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ProcessEvent> events_;
  bool closed_ = false;
  int kills = 0;
  QByteArray stdinWrites;
};

class FakePlatform : public Platform {
 public:
  // Events sent to the page.
  std::mutex eventMutex;
  // Emitted events are appended in order under eventMutex; payloadsOf copies the payloads of one
  // name, so a test can read while worker threads still emit.
  std::vector<std::pair<QString, QJsonValue>> events;
  std::vector<QJsonValue> payloadsOf(const QString& name) {
    std::lock_guard lock(eventMutex);
    std::vector<QJsonValue> out;
    for (const auto& [event, payload] : events) {
      if (event == name) out.push_back(payload);
    }
    return out;
  }
  void emitEvent(const QString& event, const QJsonValue& payload) override {
    std::lock_guard lock(eventMutex);
    events.emplace_back(event, payload);
  }

  // The window, as numbers; nullopt answers stand for a window that cannot be asked.
  bool windowExists = true;
  std::optional<bool> maximized = false, fullScreen = false, minimized = false;
  // Defaults give a 1280 by 860 inner size at position 100,50.
  std::optional<double> scale = 1.0;
  std::optional<std::pair<double, double>> innerSize = std::pair{1280.0, 860.0};
  std::optional<std::pair<double, double>> position = std::pair{100.0, 50.0};
  std::optional<std::vector<Monitor>> monitorList = std::vector<Monitor>{{0, 0, 1920, 1080, 1}};
  std::optional<Monitor> primary = Monitor{0, 0, 1920, 1080, 1};
  QStringList windowCalls;

  bool hasWindow() override { return windowExists; }
  std::optional<bool> isMaximized() override { return maximized; }
  std::optional<bool> isFullScreen() override { return fullScreen; }
  std::optional<bool> isMinimized() override { return minimized; }
  std::optional<double> scaleFactor() override { return scale; }
  std::optional<std::pair<double, double>> innerSizePhysical() override { return innerSize; }
  std::optional<std::pair<double, double>> outerPositionPhysical() override { return position; }
  std::optional<std::vector<Monitor>> monitors() override { return monitorList; }
  std::optional<Monitor> primaryMonitor() override { return primary; }
  // The setters leave the fields above unchanged, so a later query still answers the old size or
  // position; they only log a line such as size 800x600.
  void setInnerSize(double w, double h) override { windowCalls << QStringLiteral("size %1x%2").arg(w).arg(h); }
  void setOuterPosition(double x, double y) override { windowCalls << QStringLiteral("move %1,%2").arg(x).arg(y); }
  void maximize() override { windowCalls << QStringLiteral("maximize"); }
  void unminimize() override { windowCalls << QStringLiteral("unminimize"); }
  void focus() override { windowCalls << QStringLiteral("focus"); }

  std::optional<MenuBarModel> installedMenu;
  // Keeps the last menu bar passed in and returns nullopt.
  std::optional<QString> installMenuBar(const MenuBarModel& menuBar) override {
    installedMenu = menuBar;
    return std::nullopt;
  }

  // Both dialogs log a line and return this same answer without consuming it, so it repeats until
  // the test replaces it.
  DialogAnswer nextDialogAnswer;
  QStringList dialogCalls;
  DialogAnswer saveFileDialog(const QString& name, const QString& extension) override {
    dialogCalls << QStringLiteral("save %1 [%2]").arg(name, extension);
    return nextDialogAnswer;
  }
  DialogAnswer openFileDialog(const QString& title) override {
    dialogCalls << QStringLiteral("open %1").arg(title);
    return nextDialogAnswer;
  }

  // Every folder lookup fails by default and resources starts empty, so each resource lookup fails
  // too; only sidecar resolves without setup.
  Expected<QString> dataDir = Expected<QString>::fail(QStringLiteral("no data folder"));
  Expected<QString> downloads = Expected<QString>::fail(QStringLiteral("no downloads"));
  Expected<QString> documents = Expected<QString>::fail(QStringLiteral("no documents"));
  QMap<QString, QString> resources;
  Expected<QString> sidecar = Expected<QString>::ok(QStringLiteral("/opt/vesklar/vesklar-server"));
  Expected<QString> appDataDir() override { return dataDir; }
  Expected<QString> downloadsDir() override { return downloads; }
  Expected<QString> documentsDir() override { return documents; }
  // Looks up the exact relative path; a miss fails with a message ending in that path.
  Expected<QString> resolveResource(const QString& relativePath) override {
    if (!resources.contains(relativePath)) return Expected<QString>::fail(QStringLiteral("no existeix ") + relativePath);
    return Expected<QString>::ok(resources.value(relativePath));
  }
  Expected<QString> sidecarProgram() override { return sidecar; }

  // Each spawn hands out a new FakeProcess, announced to `onSpawn` (which may script it).
  std::mutex spawnMutex;
  std::vector<std::shared_ptr<FakeProcess>> spawned;
  std::vector<QStringList> spawnArgs;
  std::optional<QString> spawnError;
  std::function<void(FakeProcess&)> onSpawn;
  // With spawnError set nothing is created or recorded. Otherwise the pid is 1000 plus the number
  // spawned before, so the first is 1000 and the second 1001; onSpawn runs after the lock is
  // released and before the caller gets the handle.
  Expected<std::unique_ptr<ChildProcess>> spawn(const QString&, const QStringList& args) override {
    if (spawnError) return Expected<std::unique_ptr<ChildProcess>>::fail(*spawnError);
    auto process = std::make_shared<FakeProcess>();
    {
      std::lock_guard lock(spawnMutex);
      process->fakePid = qint64(1000 + spawned.size());
      spawned.push_back(process);
      spawnArgs.push_back(args);
    }
    if (onSpawn) onSpawn(*process);
    // The supervisor owns a handle; the test keeps the process itself.
    struct Handle : ChildProcess {
      std::shared_ptr<FakeProcess> p;
      std::optional<ProcessEvent> next() override { return p->next(); }
      bool writeStdin(const QByteArray& b) override { return p->writeStdin(b); }
      void kill() override { p->kill(); }
      qint64 pid() const override { return p->pid(); }
    };
    auto handle = std::make_unique<Handle>();
    handle->p = process;
    return Expected<std::unique_ptr<ChildProcess>>::ok(std::move(handle));
  }
  // Answers nullptr for an index not yet spawned, so a test can poll while a spawn happens on
  // another thread.
  std::shared_ptr<FakeProcess> process(std::size_t i) {
    std::lock_guard lock(spawnMutex);
    return i < spawned.size() ? spawned[i] : nullptr;
  }
  std::size_t spawnCount() {
    std::lock_guard lock(spawnMutex);
    return spawned.size();
  }

  // Processes of earlier runs, by pid, with their command lines. A signal is recorded and, unless
  // `onSignal` says the process ignores it (answers false), ends the process.
  std::mutex otherMutex;
  QMap<qint64, QStringList> others;
  std::vector<std::pair<qint64, bool>> signalsSent;
  std::function<bool(qint64 pid, bool force)> onSignal;
  std::optional<QStringList> processArguments(qint64 pid) override {
    std::lock_guard lock(otherMutex);
    if (!others.contains(pid)) return std::nullopt;
    return others.value(pid);
  }
  void signalProcess(qint64 pid, bool force) override {
    std::lock_guard lock(otherMutex);
    signalsSent.emplace_back(pid, force);
    // Every signal is logged as (pid, force) first; with no onSignal each one ends the process, so
    // a later processArguments for that pid answers nullopt.
    if (!onSignal || onSignal(pid, force)) others.remove(pid);
  }

  QMap<QString, Expected<QByteArray>> httpAnswers;
  QStringList httpRequests;
  // URLs without an answer fail with 404; progress is reported only for successful answers, as one
  // chunk of the full size, and neither httpAnswers nor httpRequests is locked.
  Expected<QByteArray> httpGet(const QString& url, const DownloadProgress* progress) override {
    httpRequests << url;
    const auto answer = httpAnswers.value(url, Expected<QByteArray>::fail(QStringLiteral("404")));
    if (answer && progress) {
      progress->started(answer.value->size());
      progress->chunk(answer.value->size());
    }
    return answer;
  }
};

}  // namespace vesklar::host::testing
