#include "app/startup/root_view.h"

#include "app/desktop/announcements/desktop_announcements.h"
#include "app/desktop/views/titled_view.h"
#include "app/startup/window_context.h"

#include <QApplication>
#include <QDesktopServices>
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

using nlohmann::json;

// The user model's announcement calls for the layer; a model that is gone answers no
// notice and refuses the rest.
QCoro::Task<AnnouncementsResult> loadAnnouncements(std::weak_ptr<UserModel> user, QString name) {
    // No share of the model is held over the wait: the window's teardown must not be
    // the one that ends it. The model's call stops by itself once the model is gone.
    UserModel *model = user.lock().get();
    if (!model) co_return AnnouncementsReply{json{{"notices", json::array()}}};
    co_return co_await model->desktopAnnouncements(std::move(name));
}
QCoro::Task<std::expected<void, QString>> hideAnnouncement(std::weak_ptr<UserModel> user, QString name, qint64 id, QString day) {
    UserModel *model = user.lock().get();
    if (!model) co_return std::unexpected(QStringLiteral("Account changed"));
    co_return co_await model->hideDesktopAnnouncement(std::move(name), id, std::move(day));
}
QCoro::Task<AnnouncementImageResult> announcementImage(std::weak_ptr<UserModel> user, QString name, qint64 id,
                                                                  qint64 position) {
    UserModel *model = user.lock().get();
    if (!model) co_return std::unexpected(QStringLiteral("Account changed"));
    co_return co_await model->desktopAnnouncementImage(std::move(name), id, position);
}

// The main window's home under its announcements, which follow the logged-in user and
// the window's place in front.
DesktopAnnouncements *announcementsOver(WindowContext &w, QWidget *home) {
    const std::shared_ptr<UserModel> &user = w.account->user;
    const std::weak_ptr<UserModel> weak = user;
    AnnouncementOperations ops;
    ops.loader = [weak](QString name) { return loadAnnouncements(weak, std::move(name)); };
    ops.hider = [weak](QString name, qint64 id, QString day) { return hideAnnouncement(weak, std::move(name), id, std::move(day)); };
    ops.imageLoader = [weak](QString name, qint64 id, qint64 position) {
        return announcementImage(weak, std::move(name), id, position);
    };
    ops.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    auto *layer = new DesktopAnnouncements(home, user->accountName.value(), std::move(ops), w.timers);
    QObject::connect(&user->accountName, &ReactiveBase::changed, layer, [layer, weak] {
        if (const auto model = weak.lock()) layer->setUserName(model->accountName.value());
    });
    QObject::connect(&w.windows, &DesktopMultiWindow::windowEvent, layer, [layer](const QString &event) {
        if (event == QLatin1String("focus") || event == QLatin1String("restore")) layer->setForeground(true);
        else if (event == QLatin1String("blur") || event == QLatin1String("minimize")) layer->setForeground(false);
    });
    // An inactive application is told by its window's blur; hidden or suspended is gone
    // from the front, active is back.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QObject::connect(app, &QGuiApplication::applicationStateChanged, layer, [layer](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) layer->setForeground(true);
            else if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended) layer->setForeground(false);
        });
    return layer;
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
    // Only the main window has an account, and its announcements over its home.
    DesktopAnnouncements *layer = w.account && w.account->user ? announcementsOver(w, home) : nullptr;
    w.rootOverlay.mount(new Overlay(window));  // the window's dialogs and toasts lie above its home
    w.setRootWindow(window);
    applyTheme(w);
    followWindowEvents(w, home);

    QPointer<QWidget> current(home);
    const QPointer<DesktopAnnouncements> announcements(layer);
    w.setRebuild([&w, column, current, announcements, buildHome = std::move(buildHome)]() mutable {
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
            if (announcements) announcements->setChild(fresh);
            followWindowEvents(w, fresh);
        }
        auto told = w.theme.updateSystemWindowTheme();
        Q_UNUSED(told);
        applyTheme(w);
    });
    return window;
}
