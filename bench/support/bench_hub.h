// What every App benchmark starts with: an offscreen QApplication whose debug lines are
// off, the core stand-in's state in a folder of its own, and the window's event hub over
// the stand-in, initialised as a remote window. Header only; one per benchmark program.
#pragma once

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include "app/consts/window_identity.h"
#include "app/models/native_model.h"

struct BenchHub {
    QTemporaryDir state;
    HubHost host;
    std::unique_ptr<PlatformFFI> hub;

    // False, with a line on stderr, when there is no folder for the core's state.
    bool start(const char *bench) {
        // App's diagnostic lines for every event would drown the figures.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
        if (!state.isValid()) {
            std::fprintf(stderr, "bench %s: no temporary folder for the core's state\n", bench);
            return false;
        }
        qputenv("HARBINET_CORE_DIR", state.path().toLocal8Bit());
        setWindowIdentity({{}, std::nullopt, std::nullopt, DesktopType::remote});
        host.documentsFolder = [] { return std::expected<QString, QString>(QDir::tempPath()); };
        host.deviceInfo = [] { return HubDeviceInfo{QStringLiteral("bench"), QStringLiteral("bench")}; };
        hub = std::make_unique<PlatformFFI>(host);
        auto init = hub->init(QStringLiteral("remote"));
        while (!init.isReady()) QCoreApplication::processEvents();
        return true;
    }
};

// Before the QApplication: benchmarks draw offscreen unless told otherwise.
inline void benchOffscreen() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}
