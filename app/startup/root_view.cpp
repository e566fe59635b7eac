#include "app/startup/root_view.h"

#include "app/desktop/views/titled_view.h"
#include "app/startup/window_context.h"

#include <QApplication>
#include <QLocale>
#include <QLoggingCategory>
#include <QPointer>
#include <QVBoxLayout>

namespace {

Q_LOGGING_CATEGORY(lcRoot, "app.main")

// The tab bar follows the window's own frame events.
void followWindowEvents(WindowContext &w, QWidget *home) {
    if (auto *bar = home->findChild<DesktopTab *>())
        QObject::connect(&w.windows, &DesktopMultiWindow::windowEvent, bar, &DesktopTab::onWindowEvent);
}

void applyTheme(WindowContext &w) {
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) w.theme.applyPreference(*app);
}

}  // namespace

QWidget *titledPage(const char *title, const char *pageName) {
    QWidget *page = titledView(QString::fromLatin1(title));
    page->setObjectName(QString::fromLatin1(pageName));
    return page;
}

QWidget *runApp(WindowContext &w, const QString &title, HomeBuilder buildHome, const char *name) {
    QLocale::setDefault(QLocale(QLocale::Korean, QLocale::SouthKorea));  // the one supported locale
    auto *window = new QWidget;
    window->setObjectName(QString::fromLatin1(name));
    window->setWindowTitle(title);
    auto *column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    QWidget *home = buildHome();
    column->addWidget(home);
    w.rootOverlay.mount(new Overlay(window));  // the window's dialogs and toasts lie above its home
    w.setRootWindow(window);
    applyTheme(w);
    followWindowEvents(w, home);

    QPointer<QWidget> current(home);
    w.setRebuild([&w, column, current, buildHome = std::move(buildHome)]() mutable {
        const std::optional<qint64> id = thisWindowId();
        qCDebug(lcRoot).noquote() << QStringLiteral("=====Global State Rebuild (win-%1)=====")
                                         .arg(id ? QString::number(*id) : QStringLiteral("main"));
        QWidget *fresh = buildHome();
        if (fresh == current) {
            // A home that keeps its own state draws itself again.
            fresh->update();
        } else {
            if (current) {
                // The layout hands back the item it held the old home in.
                delete column->replaceWidget(current, fresh);
                current->deleteLater();
            } else {
                column->addWidget(fresh);
            }
            current = fresh;
            fresh->lower();  // the overlay's entries stay above the new home
            followWindowEvents(w, fresh);
        }
        auto told = w.theme.updateSystemWindowTheme();
        Q_UNUSED(told);
        applyTheme(w);
    });
    return window;
}
