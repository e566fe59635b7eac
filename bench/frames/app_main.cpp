// The application object lives in a file of its own: <QApplication> brings X11's global
// `Display` typedef, which the session models' own `Display` may not meet.
#include <QApplication>

int runFrameBench();

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return runFrameBench();
}
