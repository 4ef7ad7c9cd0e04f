/*
 * Drives CommandDispatcher end to end through a Dispatch fixture that wires one FakePlatform into
 * real LocalBackend, OpenedFiles and Updater objects and records each name handed to the framework
 * callback. Each test calls commands by name and checks the (ok, value) pair the dispatcher
 * answers: refusals for unknown or ACL-denied names, the raw-body save commands, and state
 * commands over opened files and the local backend.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <future>

#include "app/commands.h"
#include "backend/local_backend.h"
#include "fake_platform.h"
#include "files/opened_files.h"
#include "updates/updater.h"

using namespace vesklar::host;
using vesklar::host::testing::FakePlatform;

namespace {

// Members are initialised in declaration order, so platform exists before the components that take
// it, and all of them exist before dispatcher, whose first argument bundles references to them.
struct Dispatch {
  FakePlatform platform;
  LocalBackend backend{platform};
  OpenedFiles files{platform};
  Updater updater{platform, UpdaterConfig{}};
  QStringList frameworkCalls;
  // Both task runners start a detached thread per task, so command work runs off the test thread;
  // the third callback receives the names the dispatcher forwards and answers each one with the
  // string done.
  CommandDispatcher dispatcher{{platform, backend, files, updater},
                               [](std::function<void()> task) { std::thread(std::move(task)).detach(); },
                               [](std::function<void()> task) { std::thread(std::move(task)).detach(); },
                               [this](const QString& name, const QJsonValue&) {
                                 frameworkCalls << name;
                                 return Expected<QJsonValue>::ok(QStringLiteral("done"));
                               }};

  // Turns the callback-style invoke into a blocking call: the handler fulfils the promise and
  // future.get() waits, whether the answer comes from a worker thread or inside invoke itself; if
  // the dispatcher never answers, get blocks forever.
  std::pair<bool, QJsonValue> call(const QString& name, CommandRequest request = {}) {
    std::promise<std::pair<bool, QJsonValue>> answer;
    auto future = answer.get_future();
    dispatcher.invoke(name, request, [&](bool ok, const QJsonValue& value) { answer.set_value({ok, value}); });
    return future.get();
  }
};

}  // namespace

TEST(Commands, UnknownAndForbiddenNames) {
  Dispatch d;
  const struct {
    const char* name;
    const char* refusal;
  } cases[] = {
      {"foo", "Command foo not found"},
      {"plugin:fs|read", "Command plugin:fs|read not allowed by ACL"},
      {"plugin:shell|execute", "Command plugin:shell|execute not allowed by ACL"},
      {"plugin:window|set_size", "Command plugin:window|set_size not allowed by ACL"},
      {"Take_Opened_Files", "Command Take_Opened_Files not found"},
  };
  // Names are matched case-sensitively, so Take_Opened_Files is not found rather than matched to
  // take_opened_files; ACL-denied plugin names get a different refusal from unknown names, and
  // none of them reaches the framework callback.
  for (const auto& c : cases) {
    EXPECT_EQ(d.call(c.name), std::pair(false, QJsonValue(c.refusal))) << c.name;
  }
  EXPECT_TRUE(d.frameworkCalls.isEmpty());
  // An allowed plugin command is forwarded by name and the framework's answer is passed back
  // unchanged.
  EXPECT_EQ(d.call("plugin:window|set_title").second, QJsonValue("done"));
  EXPECT_EQ(d.frameworkCalls, QStringList({"plugin:window|set_title"}));
}

TEST(Commands, RawBodiesAndHeadersReachTheSaveCommands) {
  Dispatch d;
  QTemporaryDir downloads;
  d.platform.downloads = Expected<QString>::ok(downloads.path());
  CommandRequest request;
  request.body = QByteArray("1. d4 *");
  // The header value is percent-decoded and the decoded slash becomes an underscore, so
  // opening%20a%2Fb.pgn is saved as opening a_b.pgn in the downloads folder.
  request.headers.insert("x-filename", "opening%20a%2Fb.pgn");
  EXPECT_EQ(d.call("save_download", request), std::pair(true, QJsonValue(downloads.filePath("opening a_b.pgn"))));
  // JSON instead of bytes.
  CommandRequest json;
  // A request with only JSON args and no body is refused by save_download_as with the not-binary
  // error.
  json.args = QJsonObject{{"data", "x"}};
  EXPECT_EQ(d.call("save_download_as", json),
            std::pair(false, QJsonValue("el contingut del fitxer no ha arribat en binari")));
  // Cancelling the open dialog still succeeds, answered with a null value, and the title argument
  // reaches the dialog.
  d.platform.nextDialogAnswer = {DialogAnswer::Kind::Cancelled, {}, {}};
  EXPECT_EQ(d.call("pick_file", {QJsonObject{{"title", "Motor"}}, {}, {}}), std::pair(true, QJsonValue()));
  EXPECT_EQ(d.platform.dialogCalls.back(), "open Motor");
}

TEST(Commands, StateCommands) {
  Dispatch d;
  d.files.pushSystemOpened({"/x/a.pgn"});
  // take_opened_files drains the queue, so the second call finds it empty.
  EXPECT_EQ(d.call("take_opened_files").second, QJsonArray({"/x/a.pgn"}));
  EXPECT_EQ(d.call("take_opened_files").second, QJsonArray());
  // With a default FakePlatform the backend reports an empty phase and no first run, and stopping
  // a backend that was never started still succeeds.
  EXPECT_EQ(d.call("local_backend_status").second, QJsonObject({{"phase", ""}, {"firstRun", false}}));
  EXPECT_EQ(d.call("stop_local_backend"), std::pair(true, QJsonValue()));
  // The fake resolves no resources, so the launcher lookup fails and its miss message is wrapped
  // in the launcher error.
  EXPECT_EQ(d.call("ensure_local_backend").second.toString(),
            "no trobo el launcher: no existeix server/desktop-local");
}
