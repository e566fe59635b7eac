#include "app/startup/root_view.h"

#include "app/desktop/views/titled_view.h"
#include "app/startup/window_context.h"

#include <QApplication>
#include <QLocale>
#include <QVBoxLayout>

QWidget *titledPage(const char *title, const char *pageName) {
    QWidget *page = titledView(QString::fromLatin1(title));
    page->setObjectName(QString::fromLatin1(pageName));
    return page;
}

QWidget *runApp(WindowContext &w, const QString &title, QWidget *home, const char *name) {
    QLocale::setDefault(QLocale(QLocale::Korean, QLocale::SouthKorea));  // the one supported locale
    auto *window = new QWidget;
    window->setObjectName(QString::fromLatin1(name));
    window->setWindowTitle(title);
    auto *column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(home);
    w.rootOverlay.mount(new Overlay(window));  // the window's dialogs and toasts lie above its home
    w.setRootWindow(window);
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) w.theme.applyPreference(*app);
    if (auto *bar = window->findChild<DesktopTab *>())
        QObject::connect(&w.windows, &DesktopMultiWindow::windowEvent, bar, &DesktopTab::onWindowEvent);
    return window;
}
