/*
 * Shows short messages on top of the window's root overlay and takes each off when its time is up.
 * Text and error toasts are styled in makeToast and the loading toast in its own function; both
 * paths end in present, which inserts the toast, places it and starts its timer. With no overlay
 * or no timers in the given WindowUi nothing is created and the caller gets a null pointer.
 */
#include "app/common/views/toast.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>

#include <memory>

namespace {

constexpr QRgb kSuccessBackground = 0xFF1B5E20;
constexpr QRgb kSuccessBorder = 0xFF81C784;
constexpr QRgb kErrorText = 0xFFF44336;
constexpr int kTextPx = 18;
constexpr int kRadius = 20;
constexpr int kShadowBlur = 10;
// Vertically 0.8 of the way from the centre to the bottom edge.
constexpr double kVerticalAlign = 0.8;
constexpr QSize kLoadingSize{160, 48};
constexpr int kLoadingBarHeight = 6;

// Keeps the toast at its place while the window's size changes, and owns its timer.
class Toast : public QLabel {
public:
    Toast(const QString &text, std::unique_ptr<UiTimer> timer) : QLabel(text), m_timer(std::move(timer)) {}
    UiTimer &timer() { return *m_timer; }
    // In an 800 by 600 area the centre lies at 300 * 1.8 = 540, so a toast of 200 by 40 goes to
    // (300, 520). Without a parent there is no area to measure, and nothing happens.
    void place() {
        if (!parentWidget()) return;
        // The size has to be settled first, as both coordinates are worked out from it.
        adjustSize();
        const QSize area = parentWidget()->size();
        const double centreY = area.height() / 2.0 * (1 + kVerticalAlign);
        move((area.width() - width()) / 2, static_cast<int>(centreY - height() / 2.0));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // The host already has its new size when the event arrives, so place() can measure it
        // here. The event is not consumed and still reaches the host.
        if (watched == parentWidget() && event->type() == QEvent::Resize) place();
        return QLabel::eventFilter(watched, event);
    }

private:
    std::unique_ptr<UiTimer> m_timer;
};

// Puts the toast into the overlay at its place, for its timeout.
QWidget *present(Overlay *overlay, Toast *toast, int timeoutMs) {
    // Inserting comes before place(), which does nothing for a toast without a parent, and the
    // filter reacts only when the host is that parent.
    overlay->insert(toast, OverlayPlacement::placed);
    overlay->host()->installEventFilter(toast);
    toast->place();
    // The overlay may go before the time is up; the guard then turns null and the callback does
    // nothing. The toast itself is captured bare, as it owns the timer that runs the callback.
    const QPointer<Overlay> guard(overlay);
    toast->timer().start(timeoutMs, false, [guard, toast] {
        if (guard) guard->remove(toast);
    });
    return toast;
}

}  // namespace

// The English words match in any case and anywhere in the text: "Connection Successful" counts, a
// bare "Success" does not.
bool isSuccessToast(const QString &text) {
    const QString lower = text.toLower();
    return text.contains(QStringLiteral("성공")) || lower.contains(QLatin1String("successful")) ||
           lower.contains(QLatin1String("succeeded"));
}

namespace {

QWidget *makeToast(const WindowUi &ui, const QString &text, int timeoutMs, bool error) {
    Overlay *overlay = ui.rootOverlay ? ui.rootOverlay->overlay() : nullptr;
    // Checked before anything is allocated, so an early return leaves nothing behind.
    if (!overlay || !ui.timers) return nullptr;
    auto *toast = new Toast(text, ui.timers->make());
    // The style sheet below selects the label by this name; under another name the toast would
    // lose its colours and padding.
    toast->setObjectName(QStringLiteral("toast"));
    // Text that looks like markup is shown as written, not rendered.
    toast->setTextFormat(Qt::PlainText);
    toast->setAlignment(Qt::AlignCenter);
    // Presses go through the toast to whatever lies beneath it.
    toast->setAttribute(Qt::WA_TransparentForMouseEvents);
    // An error never takes the success look, whatever words its text holds.
    const bool success = !error && isSuccessToast(text);
    toast->setProperty("success", success);
    toast->setProperty("error", error);
    QFont font = toast->font();
    font.setPixelSize(kTextPx);
    font.setWeight(success ? QFont::Bold : QFont::Light);
    toast->setFont(font);
    QString sheet;
    if (success) {
        // name() without a format drops the alpha, giving #1b5e20 for the background.
        sheet = QStringLiteral("background: %1; border: 1px solid %2; color: white;")
                    .arg(QColor::fromRgba(kSuccessBackground).name(), QColor::fromRgba(kSuccessBorder).name());
        auto *shadow = new QGraphicsDropShadowEffect(toast);
        shadow->setColor(QColor(0, 0, 0, 77));
        shadow->setBlurRadius(kShadowBlur);
        // With no offset the shadow spreads evenly on each side, as a glow; its alpha of 77 out of
        // 255 is about 30 percent.
        shadow->setOffset(0, 0);
        toast->setGraphicsEffect(shadow);
    } else {
        // The colours are asked for anew for each toast, so it follows the current theme; dark
        // grey and white serve when no function is set. An error keeps the background and changes
        // only the text colour.
        const ToastColors colors = ui.toastColors ? ui.toastColors() : ToastColors{Qt::darkGray, Qt::white};
        const QColor textColour = error ? QColor::fromRgba(kErrorText) : colors.text;
        // HexArgb keeps the alpha, which the backgrounds use to be translucent: white with alpha
        // 0xE0 becomes #e0ffffff.
        sheet = QStringLiteral("background: %1; color: %2;").arg(colors.background.name(QColor::HexArgb),
                                                                  textColour.name(QColor::HexArgb));
    }
    toast->setStyleSheet(QStringLiteral("QLabel#toast { %1 border-radius: %2px; padding: 10px 24px; }")
                             .arg(sheet)
                             .arg(kRadius));
    return present(overlay, toast, timeoutMs);
}

}  // namespace

QWidget *showToast(const WindowUi &ui, const QString &text, int timeoutMs) { return makeToast(ui, text, timeoutMs, false); }

QWidget *showErrorToast(const WindowUi &ui, const QString &text, int timeoutMs) { return makeToast(ui, text, timeoutMs, true); }

QWidget *showLoadingToast(const WindowUi &ui, int timeoutMs) {
    Overlay *overlay = ui.rootOverlay ? ui.rootOverlay->overlay() : nullptr;
    if (!overlay || !ui.timers) return nullptr;
    auto *toast = new Toast(QString(), ui.timers->make());
    toast->setObjectName(QStringLiteral("loadingToast"));
    toast->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A fixed size also holds when place() calls adjustSize(), so in an 800 by 600 area this toast
    // lands at (320, 516).
    toast->setFixedSize(kLoadingSize);
    auto *row = new QHBoxLayout(toast);
    auto *bar = new QProgressBar(toast);
    bar->setRange(0, 0);  // no end: it only says that something is under way
    bar->setTextVisible(false);
    bar->setFixedHeight(kLoadingBarHeight);
    row->addWidget(bar);
    const ToastColors colors = ui.toastColors ? ui.toastColors() : ToastColors{Qt::darkGray, Qt::white};
    toast->setStyleSheet(QStringLiteral("QLabel#loadingToast { background: %1; border-radius: %2px; }")
                             .arg(colors.background.name(QColor::HexArgb))
                             .arg(kRadius));
    return present(overlay, toast, timeoutMs);
}
