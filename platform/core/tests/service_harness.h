// The real service for the tests that run the core stand-in against it: a test build of
// the service program under an application name of its own, with its files and log in a
// private folder. The service admits only its own executable's siblings named after the
// application or "service", so a test program's main first copies itself and the service
// into a private folder and runs from there (`stageOrEnter`). Needs root: the service's
// folder and peer checks do.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

#include "service/libs/zub_common/src/config_records.h"
#include "service/src/ipc/client.h"

namespace servicetest {

namespace stdfs = std::filesystem;

// The name the program copied beside the service runs under, which the service admits.
std::string appName();
std::string socketPath(const std::string &app);
// The staged folder: bin/ holds the service, this program under the application name and
// under the host's own name ("harbinet_host", a name the service does not admit). Empty
// unless this process is the staged copy.
const stdfs::path &stagedFolder();

std::string readAll(const stdfs::path &path);
// Every file under a folder, each as its text.
std::string everyFile(const stdfs::path &folder);

// In main, before the tests: in the staged copy (its first argument names the folder)
// takes that argument out, sets the application name and gives nothing, so the tests run
// here. Otherwise, as root and not only listing the tests, stages the program, runs the
// copy with the same arguments, removes the folder and gives the copy's exit status.
std::optional<int> stageOrEnter(int &argc, char **&argv);

// The service program running with its files under `home` and its log in `log`.
class Service {
public:
    Service(std::string app, stdfs::path home, stdfs::path log);
    ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    // Starts it and waits until it answers on its socket (a gtest failure if it ends or
    // never answers).
    void start();
    void stop();

    // The service's pair as a fresh ask gives it: its SyncConfig answer.
    ipc::SyncConfigPayload pair() const;
    // As if the service had trusted devices (it keeps them in this one text).
    void setTrustedDevices(const std::string &text) const;
    // The service settings file, where the options are kept, and what it reads as.
    stdfs::path settingsFile() const;
    zub_common::Config2 settings() const;
    std::string logText() const;

private:
    std::string m_app;
    stdfs::path m_home;
    stdfs::path m_log;
    pid_t m_pid = -1;
};

// Everything this process writes to its standard error while it lives (the core
// stand-in's log goes there).
class StderrCapture {
public:
    explicit StderrCapture(stdfs::path file);
    ~StderrCapture();
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;
    std::string text() const;

private:
    stdfs::path m_file;
    int m_saved = -1;
};

}  // namespace servicetest
