#include "app/desktop/pages/terminal_page.h"

#include "app/common/dialogs/session_window_dialogs.h"
#include "app/common/views/overlay_dialog_manager.h"
#include "app/common/tabs/desktop_tab_controller.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QVBoxLayout>

namespace {

Q_LOGGING_CATEGORY(lcTerminalPage, "app.terminal")

const QString kConnecting = QStringLiteral("Connecting...");

QCoro::Task<> openAtOnce(std::shared_ptr<TerminalModel> model) {
    const auto failure = co_await model->openTerminal();
    if (failure) qCDebug(lcTerminalPage).noquote() << "[TerminalModel] Error opening terminal: " + *failure;
}

}  // namespace

TerminalPage::TerminalPage(TerminalPageArgs args, SessionContext context, QWidget *parent)
    : QWidget(parent), m_args(std::move(args)), m_registry(*context.registry) {
    setObjectName(QStringLiteral("TerminalPage"));
    m_ffi = TerminalConnectionManager::getConnection(context, m_args.id, m_args.password, m_args.isSharedPassword, m_args.forceRelay,
                                                     m_args.connToken);
    m_model = std::make_shared<TerminalModel>(FfiRef(m_ffi.get()), m_args.terminalId);
    qCDebug(lcTerminalPage).noquote() << QStringLiteral("[TerminalPage] Terminal model created for terminal %1").arg(m_args.terminalId);
    m_model->onResizeExternal = [this](int, int, int, int cellHeight) {
        m_cellHeight = cellHeight;
        if (std::exchange(m_paddingQueued, true)) return;
        QMetaObject::invokeMethod(this, &TerminalPage::applyPadding, Qt::QueuedConnection);
    };
    m_ffi->registerTerminalModel(m_args.terminalId, m_model);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_view = new TerminalView(m_model->terminal(), this);
    m_view->keyFilter = m_args.keyFilter;
    m_view->setPadding(calculatePadding(height()));
    column->addWidget(m_view);
    // The "Connecting..." note takes the keyboard while it shows over a shown window (a
    // reused one shows before its session is up). What is typed meanwhile and the note
    // leaves unused reaches the window: it goes to the view, to wait in the model's bounded
    // input until the terminal opens. When the note goes, Qt finds nothing to hand the focus
    // to: the view takes it back, queued, as the note leaves the window after its manager
    // says no dialog is open.
    connect(&overlayManager(*m_ffi).dialogOpen(), &ReactiveBase::changed, this, [this] {
        if (overlayManager(*m_ffi).dialogOpen().value()) {
            window()->installEventFilter(this);
            return;
        }
        window()->removeEventFilter(this);
        QMetaObject::invokeMethod(this, &TerminalPage::takeFocusLeftNowhere, Qt::QueuedConnection);
    });

    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_args.tabController && m_args.tabController->onSelected) m_args.tabController->onSelected(m_args.id);
            const bool joined = TerminalConnectionManager::hasConnection(m_registry, m_args.id) &&
                                TerminalConnectionManager::getTerminalCount(m_registry, m_args.id) > 1;
            if (joined) {
                auto opening = openAtOnce(m_model);
                Q_UNUSED(opening);
                return;
            }
            // The peer's description, which opens every registered terminal, came already.
            if (m_model->openAsked() || m_model->terminalOpened()) return;
            const QPointer<FFI> bundle(m_ffi.get());
            m_ffi->window().showLoading(*m_ffi, kConnecting, [bundle] {
                if (bundle) bundle->window().closeConnection(std::nullopt);
            });
        },
        Qt::QueuedConnection);
}

TerminalPage::~TerminalPage() {
    // The view reads the emulator, which the model owns.
    delete m_view;
    m_view = nullptr;
    m_ffi->unregisterTerminalModel(m_args.terminalId);
    m_model->dispose();
    // Only the session this page holds: once it ended, a later tab of the peer started a
    // session of its own, counted afresh, which this page never used.
    if (TerminalConnectionManager::getExistingConnection(m_registry, m_args.id) == m_ffi.get())
        TerminalConnectionManager::releaseConnection(m_registry, m_args.id);
}

bool TerminalPage::eventFilter(QObject *watched, QEvent *event) {
    if (watched != window() || event->type() != QEvent::KeyPress || m_passingKey) return false;
    if (!m_view || !m_view->isVisible()) return false;  // another tab's page
    // A key the view leaves unused comes back up to the window: it is not passed again.
    m_passingKey = true;
    const std::unique_ptr<QEvent> key(event->clone());
    QCoreApplication::sendEvent(m_view, key.get());
    m_passingKey = false;
    return true;
}

void TerminalPage::takeFocusLeftNowhere() {
    if (!m_view || !m_view->isVisible()) return;  // another tab's page, or a hidden window
    const QWidget *focus = window()->focusWidget();
    if (focus && focus != window() && focus->isVisible()) return;  // what the user chose stays
    m_view->setFocus(Qt::OtherFocusReason);
}

QMargins TerminalPage::calculatePadding(int availableHeight) const {
    if (!m_cellHeight || *m_cellHeight < 1) return {kSidePadding, kTopPadding, kSidePadding, kTopPadding};
    const int rows = std::max(availableHeight, 0) / *m_cellHeight;
    const int rest = std::max(availableHeight, 0) - rows * *m_cellHeight;
    const int top = rest / 2;
    return {kSidePadding, top, kSidePadding, rest - top};
}

void TerminalPage::applyPadding() {
    m_paddingQueued = false;
    if (m_view && isVisible()) m_view->setPadding(calculatePadding(m_view->height()));
}

void TerminalPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (m_view) m_view->setPadding(calculatePadding(height()));
}

DialogSession *TerminalPage::dialogSession() {
    auto *dialogs = dynamic_cast<SessionWindowDialogs *>(&m_ffi->window());
    return dialogs ? &dialogs->dialogSession(*m_ffi) : nullptr;
}
