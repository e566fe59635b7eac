// Test main for Qt tests: one QApplication for the whole program, on the offscreen
// platform unless the caller chose another, so tests run without a display. The core
// stand-in keeps its options in a file; unless a test picks its own folder, each test
// program gets a fresh one, so no test reads or writes the user's. Nor does it meet the
// service this machine may run: unless a test names a socket, the core has none.
#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir coreState;
    if (qEnvironmentVariableIsEmpty("HARBINET_CORE_DIR") && coreState.isValid())
        qputenv("HARBINET_CORE_DIR", coreState.path().toLocal8Bit());
    if (!qEnvironmentVariableIsSet("HARBINET_SERVICE_SOCKET"))
        qputenv("HARBINET_SERVICE_SOCKET", (coreState.path() + "/no-service/ipc_service").toLocal8Bit());
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
