/*
 * Asks which of two start modes to use, on a card laid over the window, and hands the answer to a
 * coroutine. Clicking a card only moves the selection in m_selectedMode; the buttons, the close
 * button and Escape end the dialog through finishWith(), which calls onFinished once.
 * showUserExperienceModeDialog() sets that callback to close the overlay route, then turns the
 * route's outcome into an error, an empty answer or a text. The layout follows the width: each
 * resize runs layoutFor(), which places cards and buttons side by side or stacked.
 */
#include "app/desktop/pages/user_experience_mode_dialog.h"

#include "app/common/views/overlay_dialog_manager.h"
#include "app/desktop/pages/desktop_home_page.h"
#include "app/desktop/views/titled_view.h"

#include <QBoxLayout>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>

namespace {

constexpr int kContentInset = 24;
constexpr int kScreenMargin = 32;
constexpr int kCornerRadius = 14;

// A frame that reports clicks through a plain callback. Its icon and text labels leave mouse
// events to their parent, so a click on them counts as one on the card.
class Card : public QFrame {
public:
    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        // The release must still be inside the card, so pressing and then dragging away selects
        // nothing.
        if (onClick && rect().contains(event->position().toPoint())) onClick();
        QFrame::mouseReleaseEvent(event);
    }
};

QLabel *centred(const QString &text, QWidget *parent, double scale = 1.0, bool bold = false) {
    auto *label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    scaleFont(label, scale, bold);
    return label;
}

}  // namespace

// Any initial mode other than "agent" becomes "legacy", an empty text included, so one card is
// selected from the start.
UserExperienceModeDialog::UserExperienceModeDialog(const QString &initialMode, QWidget *parent)
    : QFrame(parent), m_selectedMode(initialMode == QLatin1String("agent") ? "agent" : "legacy") {
    setObjectName("UserExperienceModeDialog");
    setAttribute(Qt::WA_StyledBackground);
    // The background rule goes by object name, so it does not spread to the cards and the divider,
    // which are frames as well.
    setStyleSheet(QStringLiteral("#UserExperienceModeDialog { background: palette(window); border-radius: %1px; }"
                                 " QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }")
                      .arg(kCornerRadius));
    setFocusPolicy(Qt::StrongFocus);  // Escape reaches the dialog, not the page below
    m_maxHeight = kMaxHeight;
    // On a screen with 600 usable pixels the limit is 600 - 32 = 568, unless kMaxHeight is lower.
    // sizeHint() reads the result, so it has to be set before the resize at the end.
    if (const QScreen *screen = this->screen()) m_maxHeight = std::min(m_maxHeight, screen->availableGeometry().height() - kScreenMargin);
    setMaximumSize(kMaxWidth, m_maxHeight);

    // The content scrolls when the screen is too low for it.
    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the width of the scroll area, so a low screen makes it scroll up and down
    // only; narrow widths are left to layoutFor().
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frame->addWidget(scroll);
    // Made without a parent because setWidget() takes ownership. m_content is kept so that
    // sizeHint() can ask for the full height of the content, not that of the scroll area.
    auto *content = new QWidget;
    m_content = content;
    scroll->setWidget(content);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(kContentInset, kContentInset, kContentInset, kContentInset);
    auto *closeRow = new QHBoxLayout;
    closeRow->addStretch(1);
    auto *close = new QToolButton(this);
    close->setObjectName("close");
    close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close->setToolTip(QStringLiteral("닫기"));
    connect(close, &QToolButton::clicked, this, [this] { finishWith(std::nullopt); });
    closeRow->addWidget(close);
    column->addLayout(closeRow);

    auto *icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(48, 48));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addWidget(centred(QStringLiteral("시작 모드 선택"), this, 1.5, true));
    column->addWidget(centred(QStringLiteral("처음 실행 시 사용할 기본 모드를 선택해 주세요."), this));
    auto *note = new QHBoxLayout;
    note->addStretch(1);
    auto *info = new QLabel(this);
    info->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(14, 14));
    note->addWidget(info);
    QLabel *noteText = centred(QStringLiteral("기본 선택: 레거시 모드"), this, 0.85);
    noteText->setWordWrap(false);
    note->addWidget(noteText);
    note->addStretch(1);
    column->addLayout(note);

    m_cards = new QBoxLayout(QBoxLayout::LeftToRight);
    m_legacyCard = makeCard("legacy", QStringLiteral("레거시 모드"), QStringLiteral("기존 방식과 동일한 화면으로 사용합니다."),
                            QStringLiteral("익숙한 메뉴와 흐름을 유지합니다."));
    m_agentCard = makeCard("agent", QStringLiteral("상담원 모드"), QStringLiteral("상담원 번호 중심으로 간편하게 관리합니다."),
                           QStringLiteral("새로운 화면 구성을 사용합니다."));
    m_cards->addWidget(m_legacyCard);
    m_cards->addWidget(m_agentCard);
    column->addLayout(m_cards);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);

    m_buttons = new QBoxLayout(QBoxLayout::LeftToRight);
    m_later = new QPushButton(QStringLiteral("다음에 설정"), this);
    m_later->setObjectName("later");
    m_later->setStyleSheet(
        "QPushButton { color: #0071FF; background: transparent; border: 1px solid #0071FF; border-radius: 6px;"
        " padding: 8px 16px; }");
    m_done = new QPushButton(QStringLiteral("선택 완료"), this);
    m_done->setObjectName("done");
    m_done->setStyleSheet(
        "QPushButton { color: white; border: none; border-radius: 6px; padding: 8px 16px;"
        " background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #0071FF, stop:1 #4F9BFF); }");
    // Putting the choice off is an answer with a value of its own, unlike the close button and
    // Escape, which give none.
    connect(m_later, &QPushButton::clicked, this, [this] { finishWith(kDeferredUserExperienceMode); });
    // The member is read when the button is pressed, so the card selected last is the one
    // reported.
    connect(m_done, &QPushButton::clicked, this, [this] { finishWith(m_selectedMode); });
    column->addLayout(m_buttons);
    // These three steps need the widgets above: select() styles both cards, layoutFor() puts the
    // buttons into their still empty row, and only then does the content's height hold for the
    // resize.
    select(m_selectedMode);
    layoutFor(kMaxWidth - 2 * kContentInset);
    resize(sizeHint());
}

QSize UserExperienceModeDialog::sizeHint() const {
    // With a limit of 568, content 700 high gives 568 and scrolls, while content 480 high gives
    // 480.
    return QSize(kMaxWidth, std::min(m_maxHeight, m_content->sizeHint().height()));
}

// The names set here are what select() goes by: "card:" with the mode tells the cards apart, and
// "mark" finds the label that shows the state.
QFrame *UserExperienceModeDialog::makeCard(const QString &mode, const QString &title, const QString &line1,
                                           const QString &line2) {
    auto *card = new Card;
    card->setObjectName("card:" + mode);
    card->setFrameShape(QFrame::StyledPanel);
    card->onClick = [this, mode] { select(mode); };
    auto *column = new QVBoxLayout(card);
    auto *icon = new QLabel(card);
    icon->setPixmap(style()->standardIcon(mode == "agent" ? QStyle::SP_DirHomeIcon : QStyle::SP_DriveNetIcon).pixmap(32, 32));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addWidget(centred(title, card, 1.15, true));
    auto *description = centred(line1 + "\n" + line2, card, 0.9);  // two lines at most
    description->setWordWrap(false);
    column->addWidget(description);
    auto *mark = new QLabel(card);
    mark->setObjectName("mark");
    column->addWidget(mark, 0, Qt::AlignHCenter);
    return card;
}

// Compares each card's name with the mode, so passing anything but "legacy" or "agent" would leave
// both cards unmarked.
void UserExperienceModeDialog::select(const QString &mode) {
    m_selectedMode = mode;
    for (QFrame *card : {m_legacyCard, m_agentCard}) {
        const bool selected = card->objectName() == "card:" + mode;
        // QLabel is itself a QFrame, so the card's border rule would also frame the icon and each
        // text; the second rule takes that back.
        card->setStyleSheet(selected ? "QFrame { border: 2px solid #0071FF; border-radius: 10px; } QLabel { border: none; }"
                                     : "QFrame { border: 1px solid #C8CDD5; border-radius: 10px; } QLabel { border: none; }");
        card->findChild<QLabel *>("mark")->setText(selected ? QStringLiteral("● ✔") : QStringLiteral("○"));
    }
}

// contentWidth is the dialog's width without both insets: a dialog 500 wide gives 500 - 2 * 24 =
// 452. Cards and buttons have separate limits, so one pair can be stacked while the other is not.
void UserExperienceModeDialog::layoutFor(int contentWidth) {
    m_cards->setDirection(contentWidth >= kCardsSideBySideFrom ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    while (m_buttons->count() > 0) delete m_buttons->takeAt(0);
    // The row is empty at this point. Deleting a taken layout item frees the item or the old
    // stretch but not the button, so repeated resizes do not pile up spacers. Stacked, m_done
    // comes first; in a row it stands at the right end.
    if (contentWidth < kButtonsInRowFrom) {
        m_buttons->setDirection(QBoxLayout::TopToBottom);
        m_buttons->addWidget(m_done);
        m_buttons->addWidget(m_later);
    } else {
        m_buttons->setDirection(QBoxLayout::LeftToRight);
        m_buttons->addWidget(m_later);
        m_buttons->addStretch(1);
        m_buttons->addWidget(m_done);
    }
}

bool UserExperienceModeDialog::cardsSideBySide() const { return m_cards->direction() == QBoxLayout::LeftToRight; }
bool UserExperienceModeDialog::buttonsInRow() const { return m_buttons->direction() == QBoxLayout::LeftToRight; }

void UserExperienceModeDialog::resizeEvent(QResizeEvent *event) {
    QFrame::resizeEvent(event);
    layoutFor(width() - 2 * kContentInset);
}

void UserExperienceModeDialog::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        finishWith(std::nullopt);
        return;
    }
    QFrame::keyPressEvent(event);
}

// Takes the focus on each show, since keyPressEvent() sees Escape only while the focus is in the
// dialog.
void UserExperienceModeDialog::showEvent(QShowEvent *event) {
    QFrame::showEvent(event);
    setFocus(Qt::PopupFocusReason);
}

// The callback is moved out of onFinished before it runs, so a further call made from within it
// finds nothing to call either.
void UserExperienceModeDialog::finishWith(std::optional<QString> result) {
    // Told once: a second press while the route closes changes nothing.
    if (auto finished = std::exchange(onFinished, {})) finished(std::move(result));
}

// The answer has three outcomes: an error when the route itself failed, an empty optional when the
// dialog closed without a choice, and otherwise a text, either a mode or the deferred value.
QCoro::Task<UserExperienceModeAnswer> showUserExperienceModeDialog(QString initialMode, OverlayDialogManager *dialogs) {
    const DialogFuture answered = dialogs->showModalRoute(
        [initialMode](OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
            auto *dialog = new UserExperienceModeDialog(initialMode);
            // The callback holds its own copy of close and passes a missing result on as an empty
            // DialogResult, which is what the has_value() check below tells apart from a choice.
            dialog->onFinished = [close](std::optional<QString> result) {
                close(result ? DialogResult(QVariant(*result)) : DialogResult());
            };
            return dialog;
        },
        UserExperienceModeDialog::kTag);
    const DialogOutcome outcome = co_await answered;
    if (!outcome) co_return std::unexpected(outcome.error());
    if (!outcome->has_value()) co_return std::optional<QString>();
    co_return std::optional<QString>(outcome->value().toString());
}
