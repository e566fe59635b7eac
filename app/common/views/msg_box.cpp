/*
 * Turns a type string into a message dialog: words found in the type choose the buttons, the icon
 * and its colour, while the title and text go through the window's translation before they are
 * laid out. Addresses in the text become links, and a click on one passes the same check as the
 * link button. The main entry point first dismisses what is open, then gives the dialog manager a
 * builder that makes fresh widgets each time it runs, so state that must survive a rebuild lives
 * outside the builder. A second, plainer entry point takes the body and buttons as factories and
 * leaves open dialogs alone.
 */
#include "app/common/views/msg_box.h"

#include "app/common/views/dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <memory>

namespace {

// Logical size of the icon. The pixmap has twice as many pixels per side, so the drawing
// coordinates below run from 0 to 50.
constexpr int kIconPx = 50;
constexpr int kIconRightMargin = 16;
constexpr int kTitlePx = 21;
constexpr int kBodyPx = 15;
constexpr QRgb kPasswordColor = 0xFFAD448E;
constexpr QRgb kSuccessColor = 0xFF32BEA6;
constexpr QRgb kErrorColor = 0xFFE04F5F;
constexpr QRgb kDefaultColor = 0xFF2C8CFF;
constexpr QRgb kLinkColor = 0xFF0000FF;
// Compared with the title as passed in, before translation.
const QString kConnectionError = QStringLiteral("Connection Error");

// Draws at double resolution; the caller must set the pixmap's device pixel ratio to 2, or the
// icon shows at 100 pixels instead of 50.
QPixmap iconPixmap(MsgBoxIcon icon, QColor color) {
    QPixmap pixmap(kIconPx * 2, kIconPx * 2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(2, 2);
    // The pen is 4 wide and straddles the outline, so an inset of 4 keeps the stroke between 2 and
    // 48, clear of the pixmap's edge.
    const QRectF circle(4, 4, kIconPx - 8, kIconPx - 8);
    QPen pen(color, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    switch (icon) {
    case MsgBoxIcon::info:
        p.drawEllipse(circle);
        p.drawLine(QPointF(25, 22), QPointF(25, 36));
        // With a round cap, a single point comes out as a dot as wide as the pen.
        p.drawPoint(QPointF(25, 15));
        break;
    case MsgBoxIcon::shield: {
        QPainterPath shield;
        shield.moveTo(25, 5);
        shield.lineTo(42, 11);
        shield.cubicTo(42, 30, 34, 40, 25, 45);
        shield.cubicTo(16, 40, 8, 30, 8, 11);
        shield.closeSubpath();
        p.drawPath(shield);
        break;
    }
    case MsgBoxIcon::hourglass:
        p.drawLine(QPointF(12, 6), QPointF(38, 6));
        p.drawLine(QPointF(12, 44), QPointF(38, 44));
        p.drawLine(QPointF(14, 6), QPointF(36, 44));
        p.drawLine(QPointF(36, 6), QPointF(14, 44));
        break;
    case MsgBoxIcon::success:
        p.drawEllipse(circle);
        p.drawPolyline(QPolygonF({QPointF(15, 26), QPointF(22, 33), QPointF(35, 18)}));
        break;
    case MsgBoxIcon::cancel:
        p.drawEllipse(circle);
        p.drawLine(QPointF(17, 17), QPointF(33, 33));
        p.drawLine(QPointF(33, 17), QPointF(17, 33));
        break;
    case MsgBoxIcon::none:
        break;
    }
    return pixmap;
}

// Plain text is set explicitly because a label otherwise guesses the format, and a message
// containing tags would be rendered as markup.
QLabel *plainLabel(const QString &text, int pixelSize, QWidget *parent = nullptr) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    return label;
}

}  // namespace

// Matching is case-sensitive, by substring or by the whole type. For example,
// "wait-remote-accept-nook" has no OK because it contains "nook", gets Cancel by default, and
// shows the hourglass in the default colour.
MsgBoxTraits msgBoxTraits(const QString &type) {
    const auto has = [&type](const char *word) { return type.contains(QLatin1String(word)); };
    const auto is = [&type](const char *word) { return type == QLatin1String(word); };
    MsgBoxTraits traits;
    // "success" must be the whole type here, though any type containing it gets the success icon:
    // "custom-success" still has an OK button.
    traits.ok = !(is("connecting") || is("success") || has("nook"));
    traits.cancelByDefault = !(has("error") || has("nocancel") || is("restarting"));
    traits.close = has("hasclose");
    traits.custom = has("custom");
    // The first match wins, so a type with both "info" and "error" gets the info icon, yet takes
    // the error colour from the separate chain below.
    if (has("info")) traits.icon = MsgBoxIcon::info;
    else if (is("on-uac") || is("on-foreground-elevated")) traits.icon = MsgBoxIcon::shield;
    else if (is("wait-uac") || is("wait-remote-accept-nook")) traits.icon = MsgBoxIcon::hourglass;
    else if (has("success")) traits.icon = MsgBoxIcon::success;
    else if (has("error") || is("re-input-password")) traits.icon = MsgBoxIcon::cancel;
    // These two types get a colour but no icon from the chain above. "re-input-password" is not
    // caught here, since the match is on the whole type, and falls through to the error colour.
    if (is("input-password") || is("custom-os-password")) traits.iconColor = kPasswordColor;
    else if (has("success")) traits.iconColor = kSuccessColor;
    else if (has("error") || is("re-input-password")) traits.iconColor = kErrorColor;
    else traits.iconColor = kDefaultColor;
    return traits;
}

// Built from the untranslated arguments, so the same message in the same session gives the same
// tag whatever the language.
QString msgBoxTag(const QUuid &sessionId, const QString &type, const QString &title, const QString &text,
                  const QString &link) {
    return QStringList{sessionId.toString(QUuid::WithoutBraces), type, title, text, link}.join(QLatin1Char('-'));
}

bool openWebLink(const WindowUi &ui, const QString &link) {
    // Only a web address goes to the browser: a peer's text must not start other handlers.
    const bool web = link.startsWith(QLatin1String("http://")) || link.startsWith(QLatin1String("https://"));
    // Strict mode makes a malformed address invalid instead of letting Qt repair it, so it is
    // rejected below.
    const QUrl url(link, QUrl::StrictMode);
    if (!web || !url.isValid() || !ui.openUrl) return false;
    ui.openUrl(url);
    return true;
}

// Translates composed messages in parts, since their variable half would keep the whole from
// matching one translation key. "Failed to open: no access" is looked up as "Failed to open" and
// "no access", then joined again.
QString translateMsgBoxText(const WindowUi &ui, const QString &text) {
    static const QString kSeparator = QStringLiteral(": ");
    if (text.startsWith(QLatin1String("Failed")) && text.contains(kSeparator)) {
        QStringList pieces = text.split(kSeparator);
        for (QString &piece : pieces) piece = ui.translated(piece);
        return pieces.join(kSeparator);
    }
    // A leading key ending in "_tip" is translated apart from the rest of the sentence. A lone key
    // has no second word and goes to the plain lookup at the end.
    const QStringList words = text.split(QLatin1Char(' '));
    if (words.size() >= 2 && words.first().endsWith(QLatin1String("_tip"))) {
        const QString rest = text.mid(words.first().size() + 1);
        return ui.translated(words.first()) + QLatin1Char(' ') + ui.translated(rest);
    }
    return ui.translated(text);
}

// Returns null when the type has no icon; otherwise the label has no parent and the caller must
// place it in a layout or own it.
QWidget *msgboxIcon(const QString &type) {
    const MsgBoxTraits traits = msgBoxTraits(type);
    if (traits.icon == MsgBoxIcon::none) return nullptr;
    auto *label = new QLabel;
    label->setObjectName(QStringLiteral("msgboxIcon"));
    QPixmap pixmap = iconPixmap(traits.icon, QColor::fromRgba(traits.iconColor));
    pixmap.setDevicePixelRatio(2);
    label->setPixmap(pixmap);
    // The width is 66: 50 for the picture and 16 for the right margin, which the contents margins
    // keep empty.
    label->setFixedSize(kIconPx + kIconRightMargin, kIconPx);
    label->setContentsMargins(0, 0, kIconRightMargin, 0);
    label->setProperty("iconKind", static_cast<int>(traits.icon));
    label->setProperty("iconColor", QColor::fromRgba(traits.iconColor));
    return label;
}

// Text without a web address stays a plain label. Otherwise the label is switched to rich text,
// with the gaps and the links escaped separately.
QWidget *createDialogContent(const WindowUi &ui, const QString &text) {
    static const QRegularExpression kLink(QStringLiteral("(https?://[^\\s]+)"));
    auto *label = plainLabel(text, kBodyPx);
    label->setObjectName(QStringLiteral("dialogContent"));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto matches = kLink.globalMatch(text);
    if (!matches.hasNext()) return label;
    // Links need markup: every piece of the text is escaped, so nothing a peer sent can
    // turn into markup of its own.
    QString html;
    // Offset of the first character not yet copied. With an 11-character link at offset 4, the
    // first pass copies characters 0 to 3, adds the link and moves this to 15.
    qsizetype at = 0;
    while (matches.hasNext()) {
        const auto match = matches.next();
        html += text.mid(at, match.capturedStart() - at).toHtmlEscaped();
        const QString link = match.captured();
        // All three values go in through one arg call, which substitutes in a single pass. Chained
        // calls would take percent escapes inside an address, such as %20, for placeholders.
        html += QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration: underline;\">%3</a>")
                    .arg(link.toHtmlEscaped(), QColor::fromRgba(kLinkColor).name(), link.toHtmlEscaped());
        at = match.capturedEnd();
    }
    html += text.mid(at).toHtmlEscaped();
    label->setTextFormat(Qt::RichText);
    // HTML would collapse line breaks and repeated spaces; pre-wrap keeps them as in the plain
    // text.
    label->setText(QStringLiteral("<span style=\"color:black; white-space:pre-wrap;\">%1</span>").arg(html));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    // Left off so that the label emits linkActivated and the click goes through openWebLink.
    label->setOpenExternalLinks(false);
    // The window's ui is held by reference and must outlive the label.
    QObject::connect(label, &QLabel::linkActivated, label, [&ui](const QString &activated) {
        // The link pattern runs to the next space, so punctuation that ends a sentence is part of
        // the match. It stays visible in the label and is dropped only on opening.
        static const QRegularExpression kTrailing(QStringLiteral("[.,;!?]+$"));
        QString link = activated;
        link.remove(kTrailing);
        openWebLink(ui, link);
    });
    return label;
}

QWidget *msgboxContent(const WindowUi &ui, const QString &type, const QString &title, const QString &text) {
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 12);
    row->setSpacing(0);
    if (QWidget *icon = msgboxIcon(type)) row->addWidget(icon, 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *titleLabel = plainLabel(ui.translated(title), kTitlePx, content);
    titleLabel->setObjectName(QStringLiteral("msgboxTitle"));
    column->addWidget(titleLabel);
    column->addSpacing(10);
    QWidget *body = createDialogContent(ui, translateMsgBoxText(ui, text));
    body->setParent(content);
    // Wraps only where the dialog's width runs out, not at the label's own guess.
    const int textRoom = kDialogContentMaxWidth - (msgBoxTraits(type).icon == MsgBoxIcon::none ? 0 : kIconPx + kIconRightMargin);
    // Measures the translated text before markup, as if on one line, since the rich text's tags
    // must not count towards the width.
    const int widest = std::max(titleLabel->sizeHint().width(),
                                body->fontMetrics().horizontalAdvance(translateMsgBoxText(ui, text)));
    // If the room were 400, a text 300 wide would get a minimum of 300 and stay on one line, while
    // one 900 wide would get 400 and wrap.
    body->setMinimumWidth(std::min(widest, textRoom));
    column->addWidget(body);
    row->addLayout(column, 1);
    return content;
}

// Replaces whatever dialogs are open. A cancel choice in the options overrides the default that
// comes from the type.
void msgBox(const QUuid &sessionId, const QString &type, const QString &title, const QString &text,
            const QString &link, OverlayDialogManager &dialogManager, MsgBoxOptions options) {
    dialogManager.dismissAll();
    const WindowUi &ui = dialogManager.ui();
    const MsgBoxTraits traits = msgBoxTraits(type);
    const bool hasCancel = options.hasCancel.value_or(traits.cancelByDefault);
    // The callbacks can outlive the manager; the guarded pointer turns null then and they do
    // nothing.
    const QPointer<OverlayDialogManager> manager(&dialogManager);

    auto cancel = [manager] {
        if (manager) manager->dismissAll();
    };
    auto submit = [manager, custom = traits.custom, onSubmit = options.onSubmit] {
        if (!manager) return;
        const WindowUi &windowUi = manager->ui();
        // Dismissing comes before the callback, so a dialog that onSubmit opens is not closed
        // along with this one.
        manager->dismissAll();
        // A supplied onSubmit replaces the default action. Without one, OK closes the connection,
        // except for custom types and in a port forward window.
        if (onSubmit) onSubmit();
        else if (!custom && !windowUi.portForwardWindow && windowUi.closeConnection) windowUi.closeConnection();
    };
    // Belongs to this one message box: it stays off after one press, through rebuilds.
    auto reconnectEnabled = std::make_shared<bool>(true);
    const bool hasReconnect = options.reconnect && title == kConnectionError;

    dialogManager.show(
        [=, &ui](OverlayDialogManager::SetState setState, OverlayDialogManager::Close, QWidget *) -> QWidget * {
            QList<QWidget *> buttons;
            if (traits.ok) {
                buttons.append(options.submitTimeout
                                   ? new CountDownButton(ui, QStringLiteral("OK"), *options.submitTimeout, submit, true)
                                   : dialogButton(ui, QStringLiteral("OK"), submit));
            }
            // From here each button goes to the front, so the final order is the reverse of the
            // code: JumpLink, Reconnect, Close, Cancel, OK, less those that do not apply.
            if (hasCancel) buttons.prepend(dialogButton(ui, QStringLiteral("Cancel"), cancel, {.isOutline = true}));
            if (traits.close) buttons.prepend(dialogButton(ui, QStringLiteral("Close"), cancel));
            if (hasReconnect) {
                auto press = [=] {
                    if (!*reconnectEnabled || !manager) return;
                    *reconnectEnabled = false;
                    // The flag is cleared before this call, so a press arriving during it is
                    // ignored; setState then rebuilds the dialog with the button disabled.
                    options.reconnect(*manager, sessionId, false);
                    setState();
                };
                QPushButton *button = options.reconnectTimeout
                                          ? new CountDownButton(ui, QStringLiteral("Reconnect"),
                                                                *options.reconnectTimeout, press, false)
                                          : dialogButton(ui, QStringLiteral("Reconnect"), press);
                button->setEnabled(*reconnectEnabled);
                buttons.prepend(button);
            }
            // Opening the link leaves the message box up, and a link that is not a web address
            // does nothing.
            if (!link.isEmpty())
                buttons.prepend(dialogButton(ui, QStringLiteral("JumpLink"), [&ui, link] { openWebLink(ui, link); }));
            for (QWidget *button : buttons) button->setProperty("msgBoxButton", true);
            // The dialog's own submit and cancel handlers follow the OK and Cancel buttons. A
            // Close button alone does not supply a cancel handler.
            return new CustomAlertDialog({.content = msgboxContent(ui, type, title, text),
                                          .actions = buttons,
                                          .onSubmit = traits.ok ? std::function<void()>(submit) : nullptr,
                                          .onCancel = hasCancel ? std::function<void()>(cancel) : nullptr});
        },
        {.tag = msgBoxTag(sessionId, type, title, text, link)});
}

// The body and buttons are functions because each build of the dialog needs new widgets. The
// buttons receive the close callback, through which they can finish the dialog with a result.
DialogFuture msgBoxCommon(OverlayDialogManager &dialogManager, const QString &title, std::function<QWidget *()> body,
                          std::function<QList<QWidget *>(OverlayDialogManager::Close)> buttons) {
    const WindowUi &ui = dialogManager.ui();
    return dialogManager.show([&ui, title, body = std::move(body), buttons = std::move(buttons)](
                                  OverlayDialogManager::SetState, OverlayDialogManager::Close close,
                                  QWidget *) -> QWidget * {
        // Cancelling closes the dialog with an empty result, which the caller should expect from
        // the returned future.
        return new CustomAlertDialog({.title = plainLabel(ui.translated(title), kTitlePx),
                                      .content = body(),
                                      .actions = buttons(close),
                                      .onCancel = [close] { close(std::nullopt); }});
    });
}
