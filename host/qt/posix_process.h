#pragma once

#include "platform/platform.h"

namespace vesklar::host {

// Starts a program with its standard output and standard error on one pipe (read as one stream of
// chunks) and its standard input on another. The environment and working directory are inherited.
Expected<std::unique_ptr<ChildProcess>> spawnPosixProcess(const QString& program, const QStringList& args);

// Starts a program that outlives this process (a relaunch), in a session of its own, with the
// standard streams only and `extraEnvironment` ("NAME=value") added to ours.
bool spawnDetachedProcess(const QString& program, const QStringList& args, const QStringList& extraEnvironment);

// The command line of a live process that is not our child; nothing when it has gone (or is only a
// zombie) or its command line cannot be read (a system without /proc).
std::optional<QStringList> runningProcessArguments(qint64 pid);
// SIGTERM, or SIGKILL when `force`.
void signalRunningProcess(qint64 pid, bool force);

}  // namespace vesklar::host
