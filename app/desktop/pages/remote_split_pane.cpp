/*
 * Implements one pane of the split view: a header over a body that holds either the video view or
 * a status. setProps is the way in: a new session or target replaces the input model, the session
 * watches and the zoom and pan, and a rebuild follows. Session signals lead back to the same
 * rebuild, which derives what is shown from the props and the session's present state. Input
 * follows the body's keyboard focus: gaining it enters the peer through onFocus, while
 * suspendInput releases what is held and drops the focus. User actions leave through the callbacks
 * in m_actions.
 */
#include "app/desktop/pages/remote_split_pane.h"

#include "app/common/theme.h"
#include "app/common/views/session_window_ui.h"
#include "app/common/views/remote_input.h"
#include "app/desktop/pages/remote_pane_video.h"
#include "app/models/session/model.h"
#include "app/utils/platform_channel.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr QRgb kPrimary = MyTheme::kAccent;
constexpr QRgb kDivider = 0xFFD0D0D0;
constexpr QRgb kSurface = 0xFFF5F5F5;
constexpr int kHeaderTint = 31;    // 12 % of 255
constexpr int kDropTint = 64;      // 25 % of 255
constexpr int kTitleMargin = 6;
constexpr int kIconSize = 16;
constexpr int kStatusMargin = 8;
constexpr int kStatusSpacing = 8;

QColor tinted(QRgb colour, int alpha) {
    QColor c = QColor::fromRgba(colour);
    c.setAlpha(alpha);
    return c;
}

}  // namespace

bool sessionHasImage(FFI &session) {
    FfiModel &model = session.ffiModel();
    return model.peerInfo().isSet.value() && !model.waitForFirstImage().value();
}

bool sessionNeedsPage(FFI &session) {
    if (!sessionHasImage(session)) return true;
    const OverlayDialogManager *dialogs = overlayDialogs(session);
    return dialogs && dialogs->dialogOpen().value();
}

// Connections are appended and nothing is cleared, so the caller must disconnect the old ones
// first. A condition added to sessionNeedsPage needs its signal here too, or panes keep showing
// the old state until something else rebuilds them.
void watchPageNeed(FFI &session, QObject *context, const std::function<void()> &again,
                   std::vector<QMetaObject::Connection> &watches) {
    FfiModel &model = session.ffiModel();
    watches.push_back(QObject::connect(&model.peerInfo().isSet, &ReactiveBase::changed, context, again));
    watches.push_back(QObject::connect(&model.waitForFirstImage(), &ReactiveBase::changed, context, again));
    if (OverlayDialogManager *dialogs = overlayDialogs(session))
        watches.push_back(QObject::connect(&dialogs->dialogOpen(), &ReactiveBase::changed, context, again));
}

// An empty label counts as none. Without a label, peer "abc" on display 0 gives "abc · 모니터 1".
QString paneTitle(const std::optional<RemotePaneTarget> &target, const std::optional<QString> &label) {
    if (!target) return pane_text::kEmpty;
    const QString name = label && !label->isEmpty() ? *label : QString::fromStdString(target->peerId);
    return name + pane_text::kMonitor + QString::number(target->display + 1);
}

QString paneDisplayItemText(int display, int width, int height, bool elsewhere) {
    QString text = QStringLiteral("모니터 %1 · %2 × %3").arg(display + 1).arg(width).arg(height);
    if (elsewhere) text += QStringLiteral(" (다른 칸에 표시 중)");
    return text;
}

// The pane's body: its keyboard focus (the pane's "remote split pane" focus node), the
// keys it hands the pane's input model, and the drop target for files of this computer.
class RemoteSplitPane::Body : public QWidget {
public:
    Body(RemoteSplitPane &pane, QWidget *parent) : QWidget(parent), m_pane(pane) {
        setObjectName(QStringLiteral("remote split pane"));
        setAcceptDrops(true);
        // Clicks and Tab cannot focus the body until rebuildBody finds an active pane that is not
        // stale and has an input model.
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    bool event(QEvent *event) override {
        switch (event->type()) {
        case QEvent::FocusIn: m_pane.onFocus(true); break;
        case QEvent::FocusOut: m_pane.onFocus(false); break;
        // Qt sends ShortcutOverride before it matches a key against the window's shortcuts, so the
        // input model gets its say on the key before a local shortcut can take it.
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            // Returning here skips QWidget's own key handling, in which Tab would move the focus
            // out of the pane.
            if (InputModel *input = m_pane.paneInput()) return RawKeyFocusScope(input).handleKeyEvent(*event);
            break;
        default: break;
        }
        return QWidget::event(event);
    }
    void dragEnterEvent(QDragEnterEvent *event) override {
        if (!event->mimeData()->hasUrls()) return;
        // The flag is set for URLs of whatever kind and in whatever state the pane is; rebuildBody
        // shows the veil only if the pane is also ready.
        m_pane.m_fileDragOver = true;
        m_pane.rebuild();
        event->acceptProposedAction();
    }
    void dragLeaveEvent(QDragLeaveEvent *) override {
        m_pane.m_fileDragOver = false;
        m_pane.rebuild();
    }
    void dropEvent(QDropEvent *event) override {
        // Qt sends no drag-leave after a drop, so the flag has to be cleared here as well or the
        // veil would stay up.
        m_pane.m_fileDragOver = false;
        m_pane.rebuild();
        QStringList paths;
        for (const QUrl &url : event->mimeData()->urls())
            if (url.isLocalFile()) paths.append(url.toLocalFile());
        event->acceptProposedAction();
        m_pane.dropFiles(std::move(paths));
    }
    // The content and the drop veil fill the body.
    void resizeEvent(QResizeEvent *event) override {
        QWidget::resizeEvent(event);
        // At most one of the video and the status exists at a time, and the other pointer is null.
        // Layers are placed by hand because the body has no layout.
        for (QWidget *layer : {static_cast<QWidget *>(m_pane.m_video), m_pane.m_status, m_pane.m_dropVeil})
            if (layer) layer->setGeometry(rect());
    }

private:
    RemoteSplitPane &m_pane;
};

RemoteSplitPane::RemoteSplitPane(int index, QWidget *parent) : QWidget(parent), m_index(index) {
    setObjectName(QStringLiteral("RemoteSplitPane%1").arg(index));
    auto *column = new QVBoxLayout(this);
    // The margin leaves a strip of kBorder pixels uncovered around the header and body, where the
    // colour from paintEvent shows as the pane's frame.
    column->setContentsMargins(kBorder, kBorder, kBorder, kBorder);
    column->setSpacing(0);

    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("RemoteSplitPaneHeader"));
    m_header->setFixedHeight(kHeaderHeight);
    m_header->setAutoFillBackground(true);
    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_title = new QLabel(m_header);
    m_title->setObjectName(QStringLiteral("RemoteSplitPaneTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setContentsMargins(kTitleMargin, 0, kTitleMargin, 0);
    // Ignored keeps the text's width out of the layout: a long title cannot widen the pane, and
    // setting the elided text during a resize cannot cause another one.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_title->installEventFilter(this);
    row->addWidget(m_title, 1);
    m_chooser = new QToolButton(m_header);
    m_chooser->setObjectName(QStringLiteral("RemoteSplitPaneDisplays"));
    m_chooser->setFixedSize(kChooserWidth, kHeaderButton);
    m_chooser->setAutoRaise(true);
    connect(m_chooser, &QToolButton::clicked, this, [this] { openDisplayMenu(); });
    row->addWidget(m_chooser);
    // The callbacks are read from m_actions at the click, so setProps can replace them without
    // connecting the buttons again.
    m_expand = headerButton(pane_text::kExpand, QStyle::SP_TitleBarMaxButton, [this] {
        if (m_actions.onExpand) m_actions.onExpand();
    });
    m_clear = headerButton(pane_text::kClear, QStyle::SP_TitleBarCloseButton, [this] {
        if (m_actions.onClear) m_actions.onClear();
    });
    row->addWidget(m_expand);
    row->addWidget(m_clear);
    column->addWidget(m_header);

    m_body = new Body(*this, this);
    column->addWidget(m_body, 1);
    m_dropVeil = new QLabel(pane_text::kDropToPeer, m_body);
    m_dropVeil->setObjectName(QStringLiteral("RemoteSplitPaneDropVeil"));
    static_cast<QLabel *>(m_dropVeil)->setAlignment(Qt::AlignCenter);
    // The veil lies over the whole body, so mouse events have to pass through it to what is below.
    m_dropVeil->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_dropVeil->setAutoFillBackground(true);
    QPalette veil = m_dropVeil->palette();
    veil.setColor(QPalette::Window, tinted(kPrimary, kDropTint));
    m_dropVeil->setPalette(veil);
    m_dropVeil->hide();
    // Comes last because it uses the header's widgets, the body and the veil.
    rebuild();
}

RemoteSplitPane::~RemoteSplitPane() {
    // Runs first, while the input model and the body both exist; the child widgets go later, in
    // QWidget's destructor.
    suspendInput();
    // Qt would cut these connections only in QObject's destructor, after this class's members are
    // gone, and a session signal in between would rebuild a half-destroyed pane.
    for (auto &c : m_sessionWatches) disconnect(c);
    if (m_paneInput) m_paneInput->mouse().paneToRemote = {};
}

QToolButton *RemoteSplitPane::headerButton(const QString &tooltip, QStyle::StandardPixmap icon, std::function<void()> action) {
    auto *button = new QToolButton(m_header);
    button->setFixedSize(kHeaderButton, kHeaderButton);
    button->setIconSize(QSize(kIconSize, kIconSize));
    button->setIcon(style()->standardIcon(icon));
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    // The held buttons go up on the peer before the pane moves or empties.
    connect(button, &QToolButton::clicked, this, [this, action = std::move(action)] {
        suspendInput();
        action();
    });
    return button;
}

QWidget *RemoteSplitPane::titleArea() const { return m_title; }
QWidget *RemoteSplitPane::displayChooser() const { return m_chooser; }

void RemoteSplitPane::setProps(RemoteSplitPaneProps props, RemoteSplitPaneActions actions) {
    // Compared before m_props is overwritten. A change of label, active or stale alone keeps the
    // input model, zoom and pan.
    const bool changed = props.session.data() != m_props.session.data() || props.target != m_props.target;
    m_props = std::move(props);
    m_actions = std::move(actions);
    if (changed) {
        // The order matters: suspendInput releases held input through the old model, which
        // attachInput then destroys.
        suspendInput();
        attachInput();
        watchSession();
        m_zoom = 1;
        m_pan = {};
        if (m_video) m_video->rebuild();
    }
    // Covers a pane that keeps its target but is no longer active or has become stale; the branch
    // above did not run for it.
    if (!m_props.active || m_props.stale) suspendInput();
    rebuild();
}

void RemoteSplitPane::attachInput() {
    // The mapping captures this pane, so it is taken off the old model before the model is let go.
    // Without a session the pane is left with no model, and its keys then get plain widget
    // handling.
    if (m_paneInput) m_paneInput->mouse().paneToRemote = {};
    m_paneInput.reset();
    FFI *session = m_props.session.data();
    if (!session) return;
    m_paneInput = std::make_unique<InputModel>(FfiRef(session), session->context().keyboardLockModes);
    // The new model starts with the keyboard mode of the session's own model. The mode is copied
    // again when the pane asks for or gains the focus, since it may have changed meanwhile.
    m_paneInput->keyboard().setKeyboardMode(session->inputModel().keyboard().keyboardMode());
    // Positions come in the window's coordinates; a video area not laid out yet maps none,
    // so the model drops the event.
    m_paneInput->mouse().paneToRemote = [this](QPointF position, bool allowOutside) -> std::optional<QPointF> {
        if (!m_video) return std::nullopt;
        return videoToRemote(m_video->mapFrom(m_video->window(), position), allowOutside);
    };
}

// Gives nullopt, not a clamped or zero point, while the view is missing, hidden, without size or
// without geometry. Otherwise toRemote decides, and it may refuse the point too; allowOutside is
// handed on to it unchanged.
std::optional<QPointF> RemoteSplitPane::videoToRemote(QPointF local, bool allowOutside) const {
    if (!m_video || !m_geometry || !m_video->isVisible() || m_video->width() <= 0 || m_video->height() <= 0)
        return std::nullopt;
    const auto remote = m_geometry->toRemote({local.x(), local.y()}, allowOutside);
    if (!remote) return std::nullopt;
    return QPointF(remote->x, remote->y);
}

void RemoteSplitPane::watchSession() {
    // The old session may live on in other panes, so its signals must be cut or it would go on
    // rebuilding this one.
    for (auto &c : m_sessionWatches) disconnect(c);
    m_sessionWatches.clear();
    FFI *session = m_props.session.data();
    if (!session) return;
    const auto again = [this] { rebuild(); };
    m_sessionWatches.push_back(connect(&session->ffiModel(), &FfiModel::changed, this, again));
    watchPageNeed(*session, this, again, m_sessionWatches);
    // A window that lost the focus holds no buttons on the peer.
    if (DesktopMultiWindow *windows = session->context().windows)
        m_sessionWatches.push_back(connect(windows, &DesktopMultiWindow::windowEvent, this, [this](const QString &event) {
            if (event == QLatin1String("blur")) suspendInput();
        }));
}

// Stricter than videoShown: an open dialog of the session makes the pane not ready while its video
// stays visible, so focus and file drops are refused under the dialog. With two displays, targets
// 0 and 1 pass and 2 does not.
bool RemoteSplitPane::ready() const {
    FFI *session = m_props.session.data();
    if (!session || session->closed() || !m_props.target || m_props.stale || sessionNeedsPage(*session)) return false;
    const int display = m_props.target->display;
    return display >= 0 && display < session->ffiModel().peerInfo().displays.size();
}

bool RemoteSplitPane::focusedHere() const { return m_body->hasFocus(); }

void RemoteSplitPane::requestInputFocus() {
    if (!isVisible() || !m_props.active || !ready() || !m_paneInput) return;
    // Copied here as well as in onFocus, because setFocus on a body that already has the focus
    // sends no FocusIn and onFocus would not run.
    if (FFI *session = m_props.session.data()) m_paneInput->keyboard().setKeyboardMode(session->inputModel().keyboard().keyboardMode());
    m_body->setFocus(Qt::OtherFocusReason);
}

void RemoteSplitPane::onFocus(bool gained) {
    // A gain that fails this test falls through and is treated like a loss, so input that was
    // active is released.
    if (gained && m_props.active && ready() && m_paneInput) {
        if (FFI *session = m_props.session.data()) m_paneInput->keyboard().setKeyboardMode(session->inputModel().keyboard().keyboardMode());
        m_paneInput->enterOrLeave(true);
        // The flag means that the peer was entered and a release is still owed. It is cleared with
        // each release, which keeps a second FocusOut or suspendInput from releasing again.
        m_inputActive = true;
        return;
    }
    if (!m_inputActive) return;
    if (m_paneInput) m_paneInput->releasePaneInputs();
    m_inputActive = false;
}

void RemoteSplitPane::select() {
    if (m_actions.onActivate) m_actions.onActivate();
    // Waits for the event loop so that the props set in answer to onActivate are in place;
    // requestInputFocus does nothing while the pane is not active. The timer is dropped if the
    // pane is destroyed first.
    QTimer::singleShot(0, this, [this] { requestInputFocus(); });
}

void RemoteSplitPane::suspendInput() {
    if (m_inputActive) {
        if (m_paneInput) m_paneInput->releasePaneInputs();
        // Cleared before clearFocus, which sends FocusOut straight into onFocus: finding the flag
        // false, onFocus returns and the input is released once, not twice.
        m_inputActive = false;
    }
    if (m_body && m_body->hasFocus()) m_body->clearFocus();
}

bool RemoteSplitPane::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_title && event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Selection happens on release, and only if the pointer is still over the title, so a
        // press that is dragged away does not select the pane.
        if (mouse->button() == Qt::LeftButton && m_title->rect().contains(mouse->position().toPoint())) select();
    } else if (watched == m_title && event->type() == QEvent::Resize) {
        rebuildHeader();
    }
    return QWidget::eventFilter(watched, event);
}

void RemoteSplitPane::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(m_props.active ? kPrimary : kDivider));
}

void RemoteSplitPane::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    rebuildHeader();
}

void RemoteSplitPane::rebuild() {
    rebuildHeader();
    rebuildBody();
    update();
}

void RemoteSplitPane::rebuildHeader() {
    QPalette palette = m_header->palette();
    QColor background = QColor::fromRgba(kSurface);
    if (m_props.active) {
        const QColor tint = tinted(kPrimary, kHeaderTint);
        // Mixes the accent into the surface to get an opaque colour. With alpha 31 of 255, a is
        // about 0.12, so a surface channel of 245 contributes about 215 and the accent 12 % of its
        // own value.
        const double a = tint.alphaF();
        background = QColor::fromRgbF(background.redF() * (1 - a) + tint.redF() * a, background.greenF() * (1 - a) + tint.greenF() * a,
                                      background.blueF() * (1 - a) + tint.blueF() * a);
    }
    palette.setColor(QPalette::Window, background);
    m_header->setPalette(palette);
    const QString title = paneTitle(m_props.target, m_props.label);
    m_title->setToolTip(title);
    // The label's side margins are taken off: a width of 100 leaves 88 for the text. At 12 or less
    // no room is left, and the full title is set until a resize, seen by the event filter, elides
    // it.
    const int room = std::max(0, m_title->width() - 2 * kTitleMargin);
    m_title->setText(m_title->fontMetrics().elidedText(title, Qt::ElideRight, room > 0 ? room : QWIDGETSIZE_MAX));
    m_title->setCursor(m_props.target ? Qt::OpenHandCursor : Qt::PointingHandCursor);
    m_expand->setVisible(m_props.target.has_value());
    m_clear->setVisible(m_props.target.has_value());

    FFI *session = m_props.session.data();
    const PeerInfo *info = session ? &session->ffiModel().peerInfo() : nullptr;
    // The chooser needs a peer that supports several UI sessions, at least two displays and a
    // handler for the choice. The lines below rely on the target and info being checked here.
    const bool chooser = m_props.target && info && info->isSet.value() && info->isSupportMultiUiSession &&
                         info->displays.size() > 1 && m_actions.onSelectDisplay;
    m_chooser->setVisible(chooser);
    if (chooser) {
        m_chooser->setText(QString::number(m_props.target->display + 1) + QStringLiteral(" ▾"));
        m_chooser->setToolTip(QStringLiteral("모니터 선택 (%1개)").arg(info->displays.size()));
    }
}

bool RemoteSplitPane::videoShown() const {
    FFI *session = m_props.session.data();
    if (!session || !m_props.target || session->closed()) return false;
    return sessionHasImage(*session) && !m_props.stale && m_props.target->display < session->ffiModel().peerInfo().displays.size();
}

void RemoteSplitPane::rebuildBody() {
    FFI *session = m_props.session.data();
    if (!session || !m_props.target) {
        showStatus(pane_text::kEmpty, false, false);
    } else if (videoShown()) {
        // This may run from a click on the status's own button, so the widget is hidden now and
        // deleted later, from the event loop. The pointers are nulled at once so that nothing uses
        // it in between.
        if (m_status) {
            m_status->hide();
            m_status->deleteLater();
            m_status = nullptr;
            m_statusText = nullptr;
            m_statusKey.clear();
        }
        if (!m_video) {
            m_video = new RemotePaneVideo(*this, m_body);
            // The body's resizeEvent reaches only layers that exist at that moment, so a new view
            // must be given its size here.
            m_video->setGeometry(m_body->rect());
        }
        m_video->show();
        m_video->rebuild();
    } else {
        // With an image and an open session, videoShown can have failed only because the pane is
        // stale or its display number is past the end of the list; both mean that the monitors
        // changed. Otherwise the connection needs attention.
        if (sessionHasImage(*session) && !session->closed()) showStatus(pane_text::kMonitorChanged, true, false);
        else showStatus(pane_text::kReconnect, false, true);
    }
    m_body->setFocusPolicy(m_paneInput && m_props.active && !m_props.stale ? Qt::StrongFocus : Qt::NoFocus);
    m_dropVeil->setGeometry(m_body->rect());
    m_dropVeil->setVisible(m_fileDragOver && ready());
    // A video or status made after the veil is stacked above it, so the veil is raised on every
    // rebuild.
    m_dropVeil->raise();
}

void RemoteSplitPane::showStatus(const QString &text, bool monitorChanged, bool reconnect) {
    if (m_video) {
        m_video->hide();
        m_video->deleteLater();
        m_video = nullptr;
        // The geometry belonged to the removed view; without it videoToRemote maps nothing.
        m_geometry.reset();
    }
    FFI *session = m_props.session.data();
    const PeerInfo *info = session ? &session->ffiModel().peerInfo() : nullptr;
    const int count = info ? static_cast<int>(info->displays.size()) : 0;
    // Picks the display the retry button offers: the pane's own target if the peer supports
    // several UI sessions, else the peer's current display.
    int retry = 0;
    if (info && info->isSupportMultiUiSession) retry = m_props.target ? m_props.target->display : 0;
    else if (info) retry = info->currentDisplay;
    // Falls back to the first display: a target of 2 on a peer now left with two displays becomes
    // 0. With no displays at all it is 0 too, but retry < count then fails and no button is
    // offered.
    if (retry < 0 || retry >= count) retry = 0;
    const bool offersRetry =
        monitorChanged && retry < count && !m_props.displaysElsewhere.contains(retry) && m_actions.onSelectDisplay;
    // The same status stays as it is: a rebuild on every session change must not flicker.
    const QString key = QStringLiteral("%1|%2|%3|%4|%5").arg(text).arg(monitorChanged).arg(reconnect).arg(retry).arg(offersRetry);
    if (m_status && key == m_statusKey) return;
    m_statusKey = key;
    if (m_status) {
        m_status->hide();
        m_status->deleteLater();
    }
    m_status = new QWidget(m_body);
    m_status->setObjectName(QStringLiteral("RemoteSplitPaneStatus"));
    auto *column = new QVBoxLayout(m_status);
    column->setContentsMargins(kStatusMargin, kStatusMargin, kStatusMargin, kStatusMargin);
    column->setSpacing(kStatusSpacing);
    column->addStretch();
    m_statusText = new QLabel(text, m_status);
    m_statusText->setTextFormat(Qt::PlainText);
    m_statusText->setAlignment(Qt::AlignCenter);
    m_statusText->setWordWrap(true);
    column->addWidget(m_statusText);
    if (reconnect) {
        auto *open = new QPushButton(pane_text::kOpenConnection, m_status);
        connect(open, &QPushButton::clicked, this, [this] {
            // The button uses the expand action, the same one as the header's expand button.
            if (m_actions.onExpand) m_actions.onExpand();
        });
        column->addWidget(open, 0, Qt::AlignCenter);
    } else if (offersRetry) {
        auto *again = new QPushButton(QStringLiteral("모니터 %1 다시 표시").arg(retry + 1), m_status);
        again->setObjectName(QStringLiteral("RemoteSplitPaneRetry"));
        connect(again, &QPushButton::clicked, this, [this, retry] {
            // As with the header buttons, held input is released before the pane changes its
            // display.
            suspendInput();
            if (m_actions.onSelectDisplay) m_actions.onSelectDisplay(retry);
        });
        column->addWidget(again, 0, Qt::AlignCenter);
    } else {
        // Reached by an empty pane, which gets the hint to drag something here, and by a monitor
        // change without a display to offer, which asks for a new choice.
        auto *hint = new QLabel(monitorChanged ? pane_text::kChooseAgain : pane_text::kDragHere, m_status);
        hint->setObjectName(QStringLiteral("RemoteSplitPaneHint"));
        hint->setAlignment(Qt::AlignCenter);
        hint->setWordWrap(true);
        column->addWidget(hint);
    }
    column->addStretch();
    m_status->setGeometry(m_body->rect());
    // A child added to a parent that is already visible stays hidden until it is shown.
    m_status->show();
}

QString RemoteSplitPane::statusText() const { return m_statusText ? m_statusText->text() : QString(); }

bool RemoteSplitPane::dropHighlighted() const { return m_dropVeil->isVisible(); }

void RemoteSplitPane::openDisplayMenu() {
    FFI *session = m_props.session.data();
    if (!session || !m_props.target) return;
    if (m_actions.onStart) m_actions.onStart();
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Shared by the handlers below, which run after this function has returned, since popup does
    // not wait for the menu to close.
    auto chosen = std::make_shared<bool>(false);
    const PeerInfo &info = session->ffiModel().peerInfo();
    for (int k = 0; k < info.displays.size(); ++k) {
        const bool elsewhere = m_props.displaysElsewhere.contains(k);
        const QIcon icon = style()->standardIcon(k == m_props.target->display ? QStyle::SP_DialogApplyButton : QStyle::SP_ComputerIcon);
        QAction *item = menu->addAction(icon, paneDisplayItemText(k, info.displays[k].width, info.displays[k].height, elsewhere));
        // A display that another visible pane shows is listed but cannot be chosen.
        item->setEnabled(!elsewhere);
        connect(item, &QAction::triggered, this, [this, k, chosen] {
            *chosen = true;
            // The session, its displays or the other panes may have changed while the menu was
            // open, so the index is checked again before use.
            FFI *now = m_props.session.data();
            if (!now || k >= now->ffiModel().peerInfo().displays.size() || m_props.displaysElsewhere.contains(k)) return;
            if (m_actions.onSelectDisplay) m_actions.onSelectDisplay(k);
            if (m_actions.onEnd) m_actions.onEnd();
        });
    }
    // The choice is told after the menu hid: a close without one gives the input back.
    connect(menu, &QMenu::aboutToHide, this, [this, chosen] {
        QTimer::singleShot(0, this, [this, chosen] {
            if (!*chosen && m_actions.onEnd) m_actions.onEnd();
        });
    });
    menu->popup(m_chooser->mapToGlobal(QPoint(0, m_chooser->height())));
}

void RemoteSplitPane::dropFiles(QStringList paths) {
    // Files dropped while the pane shows no live display go nowhere.
    if (!ready() || !m_actions.onFileDrop) return;
    m_actions.onFileDrop(std::move(paths));
}

QWidget *RemoteSplitPane::body() const { return m_body; }
