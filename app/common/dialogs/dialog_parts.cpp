/*
 * Makes the small pieces dialogs are assembled from: icons painted in code, titles, descriptions,
 * check boxes and the button pair, with captions translated through the window's WindowUi. It also
 * carries input across a rebuild of a dialog's fields. Typed text lives in a shared string outside
 * the field, so a new field bound to it starts with the same text. For focus, call remember while
 * the old fields exist, track for the new ones, then restore.
 */
#include "app/common/dialogs/dialog_parts.h"

#include "app/common/views/dialog.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>

Q_LOGGING_CATEGORY(lcSessionDialogs, "app.dialogs")

namespace {

constexpr int kIconCanvas = 24;
constexpr int kTitleGap = 10;
constexpr int kTitlePx = 20;
constexpr int kDescriptionPx = 16;
constexpr int kDescriptionLines = 3;

// Coordinates are on a 24 by 24 grid. Shapes stay at least one unit inside it, because the pen is
// 2 wide and adds 1 on each side: the account circle from 2 to 22 covers 1 to 23.
void paintIcon(QPainter &p, DialogIcon icon, QColor color) {
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (icon) {
    case DialogIcon::password:  // a key
        p.drawEllipse(QRectF(3, 8, 8, 8));
        p.drawLine(QPointF(11, 12), QPointF(21, 12));
        p.drawLine(QPointF(18, 12), QPointF(18, 16));
        p.drawLine(QPointF(21, 12), QPointF(21, 15));
        break;
    case DialogIcon::account:
        p.drawEllipse(QRectF(2, 2, 20, 20));
        p.drawEllipse(QRectF(8.5, 6, 7, 7));
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock, so
        // this runs from 30 to 150 degrees and draws the shoulders.
        p.drawArc(QRectF(6, 14, 12, 10), 30 * 16, 120 * 16);
        break;
    case DialogIcon::close:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case DialogIcon::check:
        p.drawPolyline(QList<QPointF>{{5, 12.5}, {10, 17.5}, {19, 7}});
        break;
    case DialogIcon::warning:
        p.drawPolygon(QList<QPointF>{{12, 3}, {22, 20}, {2, 20}});
        p.drawLine(QPointF(12, 9), QPointF(12, 14));
        p.drawPoint(QPointF(12, 17));
        break;
    case DialogIcon::edit:
        p.drawLine(QPointF(5, 19), QPointF(17, 7));
        p.drawLine(QPointF(15, 5), QPointF(19, 9));
        p.drawLine(QPointF(4, 20), QPointF(8, 20));
        break;
    }
}

}  // namespace

QList<QWidget *> cancelOkButtons(const WindowUi &ui, std::function<void()> cancel, std::function<void()> ok) {
    return {dialogButton(ui, QStringLiteral("Cancel"), std::move(cancel),
                         {.icon = dialogIcon(DialogIcon::close, Qt::gray), .isOutline = true}),
            dialogButton(ui, QStringLiteral("OK"), std::move(ok), {.icon = dialogIcon(DialogIcon::check, Qt::white)})};
}

QIcon dialogIcon(DialogIcon icon, QColor color) {
    // Drawn at twice the grid size, 48 by 48 pixels; the painter's scale of 2 puts grid point (12,
    // 12) at pixel (24, 24).
    QPixmap pixmap(kIconCanvas * 2, kIconCanvas * 2);
    // A new pixmap starts with undefined content, so it must be cleared before painting.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(2, 2);
    paintIcon(painter, icon, color);
    return QIcon(pixmap);
}

QLabel *plainText(const QString &text, int pixelSize, QColor color) {
    auto *label = new QLabel(text);
    // Keeps markup in the text from being interpreted; a tag shows as typed.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    if (color.isValid()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    }
    return label;
}

QWidget *iconTitle(const WindowUi &ui, DialogIcon icon, QColor color, const QString &text, int iconSize) {
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kTitleGap);
    layout->addStretch();
    auto *picture = new QLabel(row);
    picture->setPixmap(dialogIcon(icon, color).pixmap(iconSize, iconSize));
    layout->addWidget(picture);
    QLabel *label = plainText(ui.translated(text), kTitlePx);
    // Undoes the wrapping plainText turns on, so the title stays on one line between the two
    // stretches that centre it.
    label->setWordWrap(false);
    layout->addWidget(label);
    layout->addStretch();
    return row;
}

QWidget *textTitle(const WindowUi &ui, const QString &text) { return plainText(ui.translated(text), kTitlePx); }

QLabel *descriptionLine(const WindowUi &ui, const QString &key) {
    QLabel *label = plainText(ui.translated(key), kDescriptionPx);
    // Three lines at most; the rest is cut rather than pushing the fields away.
    label->setMaximumHeight(label->fontMetrics().lineSpacing() * kDescriptionLines);
    return label;
}

QCheckBox *checkRow(const WindowUi &ui, const QString &key, bool checked, std::function<void(bool)> onChanged,
                    int pixelSize) {
    auto *box = new QCheckBox(ui.translated(key));
    if (pixelSize > 0) {
        QFont font = box->font();
        font.setPixelSize(pixelSize);
        box->setFont(font);
    }
    // Set before connecting, so the starting state does not call onChanged. The callback must not
    // be empty, as it is called unchecked on each toggle.
    box->setChecked(checked);
    QObject::connect(box, &QCheckBox::toggled, box, [onChanged = std::move(onChanged)](bool on) { onChanged(on); });
    return box;
}

// The connection holds a share of the string, so it outlives the caller's copy. Binding is one
// way: a later change to the string does not reach the field.
void bindText(QLineEdit *field, std::shared_ptr<QString> text) {
    field->setText(*text);
    QObject::connect(field, &QLineEdit::textChanged, field, [text](const QString &now) { *text = now; });
}

// A field must keep its slot number from one build to the next, since the slot is how focus finds
// its successor. Tracking slot 2 first grows the list to three, and the null entries are skipped.
void FocusKeeper::track(int slot, QLineEdit *field) {
    if (slot >= static_cast<int>(m_fields.size())) m_fields.resize(slot + 1);
    m_fields[slot] = field;
}

void FocusKeeper::remember() {
    // Stays -1 when no tracked field has focus, which makes the next restore do nothing.
    m_slot = -1;
    for (int i = 0; i < static_cast<int>(m_fields.size()); ++i)
        if (m_fields[i] && m_fields[i]->hasFocus()) {
            m_slot = i;
            m_cursor = m_fields[i]->cursorPosition();
        }
}

void FocusKeeper::restore() {
    if (m_slot < 0 || m_slot >= static_cast<int>(m_fields.size()) || !m_fields[m_slot]) return;
    const QPointer<QLineEdit> field = m_fields[m_slot];
    const int cursor = m_cursor;
    // Cleared so that one remember serves one restore, and a later rebuild does not pull the focus
    // back.
    m_slot = -1;
    // The new field is not on screen yet when the build returns it.
    QTimer::singleShot(0, field, [field, cursor] {
        if (!field) return;
        field->setFocus(Qt::OtherFocusReason);
        field->setCursorPosition(cursor);
    });
}
