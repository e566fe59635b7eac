/*
 * Runs the dialogs that switch two-factor codes and the bot on or off and that list and delete
 * trusted devices. change2fa() and changeBot() ask the core whether the feature is set; if so they
 * clear it, else they open a setup dialog. Each dialog shares a state object between its callbacks
 * and the coroutine that waits for it to close. The state holds callbacks that hold the state, so
 * the coroutine empties them at the end to break the cycle. For trusted devices, the shared lists
 * are the one source: whoever changes them then calls their changed callback, which updates the
 * table and the delete button.
 */
#include "app/common/dialogs/security_dialogs.h"

#include "app/common/views/code_fields.h"
#include "app/common/dialogs/dialog_parts.h"
#include "app/common/dialogs/end_of_connection_dialogs.h"
#include "app/common/views/dialog.h"
#include "app/utils/alive.h"
#include "app/utils/json_depth.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <qrencode.h>

#include <algorithm>
#include <cmath>

namespace {

using Json = nlohmann::json;

constexpr int kQrSize = 160;
constexpr int kSmallText = 12;
constexpr qint64 kDayMs = 86'400'000;

// The caller can supply the time through nowMs; otherwise the system clock is used.
// openTrustedDevices() reads it once, so its rows are all counted from the same moment.
qint64 nowOf(const SecurityDialogs &ctx) {
    return ctx.nowMs ? ctx.nowMs() : QDateTime::currentMSecsSinceEpoch();
}

QLabel *selectableSmall(const QString &text) {
    QLabel *label = plainText(text, kSmallText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QProgressBar *busyCircle() {
    auto *bar = new QProgressBar;
    // Equal bounds make Qt show a busy bar without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(24, 4);
    return bar;
}

// Shows every column without a horizontal scroll bar: at its natural size when its
// dialog has the room, else with its text, and with it its columns and rows, made smaller
// as a whole, so that the table is scaled down to the dialog's width. The widths are
// measured from the texts themselves, so that a size never depends on the last one.
class ScaledTable : public QTableWidget {
public:
    static constexpr int kShownRows = 8;      // further rows scroll
    static constexpr int kCellPadding = 16;   // around a column's widest text
    static constexpr int kRowPadding = 8;
    static constexpr double kSmallestPoints = 5;

    // m_base keeps the font from construction, because fit() later replaces the widget's own.
    // Fixed sections hold the widths fit() sets and cannot be dragged by the user; the last column
    // takes the space left over.
    ScaledTable(int rows, int columns) : QTableWidget(rows, columns), m_base(font()) {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        horizontalHeader()->setStretchLastSection(true);
        verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    }
    // After the rows changed, and at every resize.
    void fit() {
        // Setting the font, widths and scroll bar policy can cause another resize event, and with
        // it a nested fit(); the flag stops that.
        if (m_fitting) return;
        m_fitting = true;
        setVerticalScrollBarPolicy(rowCount() > kShownRows ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        // The part that does not shrink with the font: the box column and the padding of the other
        // columns.
        const int fixed = boxColumn() + kCellPadding * (columnCount() - 1);
        const int text = textWidth(m_base);
        const int room = width() - 2 * frameWidth() - barWidth();
        QFont font = m_base;
        if (room > fixed && text > 0 && fixed + text > room) {
            // With fixed 96, text 400 and room 396 the factor is 300 / 400 = 0.75, so a base of 10
            // points starts the search at 7.5.
            const double factor = double(room - fixed) / text;
            // Rounding of the glyphs: shrink until it fits.
            const double basePoints = m_base.pointSizeF() > 0 ? m_base.pointSizeF() : QFontInfo(m_base).pointSizeF();
            // Goes down in quarter points until the measured texts fit; sizes of kSmallestPoints
            // or less are not tried. A font set in pixels reports -1 as its point size, which is
            // why basePoints may come from QFontInfo.
            for (double points = basePoints * factor; points > kSmallestPoints; points -= 0.25) {
                font.setPointSizeF(points);
                if (fixed + textWidth(font) <= room) break;
            }
        }
        setFont(font);
        // columnText() measures the header texts with this same font, so the header has to use it
        // for the widths to be right.
        horizontalHeader()->setFont(font);
        const QFontMetrics metrics(font);
        setColumnWidth(0, boxColumn());
        for (int column = 1; column < columnCount(); ++column) setColumnWidth(column, columnText(column, metrics) + kCellPadding);
        verticalHeader()->setDefaultSectionSize(std::max(metrics.height(), boxSize().height()) + kRowPadding);
        m_fitting = false;
        // sizeHint() depends on the number of rows, so the layout is told to ask again.
        updateGeometry();
    }
    // Measures with m_base and not the current font: a table that has been shrunk would otherwise
    // ask for its small width and not grow back. The height covers the header and at most
    // kShownRows rows, so 3 rows count as 3 and 20 as 8.
    QSize sizeHint() const override {
        const QFontMetrics metrics(m_base);
        const int rowHeight = std::max(metrics.height(), boxSize().height()) + kRowPadding;
        const int header = metrics.height() + kRowPadding;
        const int width = boxColumn() + kCellPadding * (columnCount() - 1) + textWidth(m_base);
        return {width + 2 * frameWidth() + barWidth(), header + rowHeight * std::min(rowCount(), kShownRows) + 2 * frameWidth()};
    }
    // A minimum width of 0 lets the dialog make the table narrower than its texts; resizeEvent()
    // then shrinks the font. The height is not given up.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent *event) override {
        QTableWidget::resizeEvent(event);
        fit();
    }

private:
    QSize boxSize() const {
        return {style()->pixelMetric(QStyle::PM_IndicatorWidth), style()->pixelMetric(QStyle::PM_IndicatorHeight)};
    }
    int boxColumn() const { return boxSize().width() + kCellPadding; }
    // Has to follow the same condition as the scroll bar policy in fit(), or the room would be
    // measured wrongly by the width of the bar.
    int barWidth() const { return rowCount() > kShownRows ? style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0; }
    // The widest text of a column, its header's included.
    int columnText(int column, const QFontMetrics &metrics) const {
        int widest = 0;
        if (const QTableWidgetItem *header = horizontalHeaderItem(column)) widest = metrics.horizontalAdvance(header->text());
        for (int row = 0; row < rowCount(); ++row)
            if (const QTableWidgetItem *cell = item(row, column)) widest = std::max(widest, metrics.horizontalAdvance(cell->text()));
        return widest;
    }
    int textWidth(const QFont &font) const {
        const QFontMetrics metrics(font);
        int sum = 0;
        // Starts at 1 because column 0 holds check boxes and no texts; boxColumn() accounts for
        // it.
        for (int column = 1; column < columnCount(); ++column) sum += columnText(column, metrics);
        return sum;
    }

    QFont m_base;
    bool m_fitting = false;
};

// Held by the dialog's callbacks and by the coroutines, so it can outlast the widgets; that is why
// field is a QPointer. closed records that the dialog is finished, by success or by cancel, and
// keeps close from being called twice.
struct TwoFaState {
    QString url;
    QString secret;
    std::optional<QString> error;
    bool closed = false;
    bool checking = false;
    QPointer<Dialog2FaField> field;
    OverlayDialogManager::Close close;
    std::function<void()> refresh;
};

QCoro::Task<> check2fa(SecurityDialogs ctx, std::shared_ptr<TwoFaState> s, std::function<void()> callback) {
    // submit is given to the OK button, the field and the dialog, so another call can come while
    // the first one waits for the core; checking turns it away.
    if (!s->field || s->checking || !s->field->isReady()) co_return;
    s->checking = true;
    const QString code = s->field->text().trimmed();
    const auto ok = co_await ctx.core->mainVerify2Fa(code);
    s->checking = false;
    // If the dialog was closed during the wait, the answer is dropped and callback is not called.
    if (s->closed) co_return;
    // ok tells that the call worked and *ok that the code was accepted. A failed call ends in the
    // same error text as a wrong code.
    if (ok && *ok) {
        if (callback) callback();
        // Set before close(), so that cancel does nothing should closing lead to it.
        s->closed = true;
        if (s->close) s->close(std::nullopt);
        co_return;
    }
    s->error = ctx.dialogs ? ctx.dialogs->ui().translated(QStringLiteral("wrong-2fa-code")) : QStringLiteral("wrong-2fa-code");
    if (s->refresh) s->refresh();
}

QCoro::Task<> open2faSetup(SecurityDialogs ctx, std::function<void()> callback) {
    const auto generated = co_await ctx.core->mainGenerate2Fa();
    // If the core generates nothing, no dialog opens and callback is not called.
    if (!ctx.dialogs || !generated) co_return;
    auto s = std::make_shared<TwoFaState>();
    s->url = *generated;
    // Takes what follows "secret=" up to the next "&": "secret=K7&digits=6" gives "K7". Without a
    // match captured(1) is empty, and so is the label that shows it.
    const QRegularExpression secret(QStringLiteral("secret=([^&]+)"));
    s->secret = secret.match(s->url).captured(1);
    OverlayDialogManager *dialogs = ctx.dialogs;
    DialogFuture shown = dialogs->show([ctx, s, callback](OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) {
        const WindowUi &ui = ctx.dialogs->ui();
        s->close = close;
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(selectableSmall(ui.translated(QStringLiteral("enable-2fa-desc"))));
        auto *qr = new QLabel;
        qr->setObjectName(QStringLiteral("qrCode"));
        qr->setFixedSize(kQrSize, kQrSize);
        qr->setPixmap(QPixmap::fromImage(qrCodeImage(s->url, kQrSize)));
        column->addWidget(qr, 0, Qt::AlignHCenter);
        QLabel *key = selectableSmall(s->secret);
        key->setObjectName(QStringLiteral("secret"));
        column->addWidget(key);
        const auto submit = [ctx, s, callback] { QCoro::connect(check2fa(ctx, s, callback), ctx.dialogs.data(), [] {}); };
        auto *field = new Dialog2FaField(ui, QStringLiteral("Verification code"), {.readyCallback = submit});
        field->setObjectName(QStringLiteral("code"));
        s->field = field;
        column->addWidget(field);
        QPushButton *ok = dialogButton(ui, QStringLiteral("OK"), submit);
        ok->setObjectName(QStringLiteral("ok"));
        // This lambda holds s while s holds the lambda, until open2faSetup() empties refresh. The
        // test of field covers ok too, since both belong to the same dialog.
        s->refresh = [s, ok] {
            if (!s->field) return;
            s->field->setErrorText(s->error);
            ok->setEnabled(s->field->isReady());
        };
        // Editing the code removes the old error, and refresh() then enables or disables OK for
        // the new text.
        QObject::connect(field, &DialogVerificationCodeField::changed, ok, [s] {
            s->error.reset();
            s->refresh();
        });
        s->refresh();
        const auto cancel = [s] {
            if (s->closed) return;
            s->closed = true;
            s->close(std::nullopt);
        };
        auto *dialog = new CustomAlertDialog({.title = textTitle(ui, QStringLiteral("enable-2fa-title")),
                                              .content = content,
                                              .actions = {dialogButton(ui, QStringLiteral("Cancel"), cancel, {.isOutline = true}), ok},
                                              .onSubmit = submit,
                                              .onCancel = cancel});
        dialog->setObjectName(QStringLiteral("enable2faDialog"));
        return dialog;
    });
    co_await shown;
    // Reached once the dialog has ended. Setting closed makes a check that is still waiting drop
    // its answer, and emptying the callbacks releases their references to s.
    s->closed = true;
    s->close = {};
    s->refresh = {};
}

// Plays the part TwoFaState has for the other dialog. An empty error stands for no error, and
// refresh then hides the label.
struct BotState {
    QString error;
    bool busy = false;
    bool closed = false;
    QPointer<QLineEdit> token;
    OverlayDialogManager::Close close;
    std::function<void()> refresh;
};

QCoro::Task<> checkBot(SecurityDialogs ctx, std::shared_ptr<BotState> s, std::function<void()> callback) {
    // A second submit during a running check is turned away, and below an empty token ends the
    // call before the core is asked.
    if (!s->token || s->busy) co_return;
    const QString token = s->token->text().trimmed();
    if (token.isEmpty()) co_return;
    s->busy = true;
    s->error.clear();
    s->refresh();
    // The window may end during the check, its dialog before the dialog's own wait sees it.
    const Alive alive(ctx.dialogs, ctx.core);
    const auto answer = co_await ctx.core->mainVerifyBot(token);
    if (!alive || s->closed) co_return;
    // The core answers with an error text that is empty on success. A failed call is turned into
    // text as well, so the one test below covers both.
    const QString error = answer ? *answer : answer.error().toString();
    if (error.isEmpty()) {
        if (callback) callback();
        s->closed = true;
        if (s->close) s->close(std::nullopt);
        co_return;
    }
    s->error = ctx.dialogs ? ctx.dialogs->ui().translated(error) : error;
    // Reset on failure so that the user can try again. After success it stays set, as the dialog
    // is closing.
    s->busy = false;
    if (s->refresh) s->refresh();
}

QCoro::Task<> openBot(SecurityDialogs ctx, std::function<void()> callback) {
    auto s = std::make_shared<BotState>();
    DialogFuture shown = ctx.dialogs->show([ctx, s, callback](OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) {
        const WindowUi &ui = ctx.dialogs->ui();
        s->close = close;
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(selectableSmall(ui.translated(QStringLiteral("enable-bot-desc"))));
        auto *token = new QLineEdit;
        token->setObjectName(QStringLiteral("token"));
        token->setPlaceholderText(ui.translated(QStringLiteral("Token")));
        s->token = token;
        column->addWidget(token);
        QLabel *error = plainText(QString(), kSmallText, Qt::red);
        error->setObjectName(QStringLiteral("error"));
        error->setTextFormat(Qt::PlainText);
        column->addWidget(error);
        const auto submit = [ctx, s, callback] { QCoro::connect(checkBot(ctx, s, callback), ctx.dialogs.data(), [] {}); };
        QPushButton *ok = dialogButton(ui, QStringLiteral("OK"), submit);
        ok->setObjectName(QStringLiteral("ok"));
        QProgressBar *busy = busyCircle();
        s->refresh = [s, ok = QPointer<QPushButton>(ok), busy = QPointer<QProgressBar>(busy), error = QPointer<QLabel>(error)] {
            if (!ok || !busy || !error) return;  // the dialog went with its window
            error->setText(s->error);
            error->setVisible(!s->error.isEmpty());
            // OK and the busy bar take turns in the same place: exactly one of them is visible,
            // depending on busy.
            ok->setVisible(!s->busy);
            busy->setVisible(s->busy);
        };
        s->refresh();
        const auto cancel = [s] {
            if (s->closed) return;
            s->closed = true;
            s->close(std::nullopt);
        };
        // OK and the busy bar are wrapped in one widget, so they count as a single entry in the
        // dialog's list of actions.
        auto *actions = new QWidget;
        auto *row = new QHBoxLayout(actions);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(ok);
        row->addWidget(busy);
        auto *dialog = new CustomAlertDialog({.title = textTitle(ui, QStringLiteral("Telegram bot")),
                                              .content = content,
                                              .actions = {dialogButton(ui, QStringLiteral("Cancel"), cancel, {.isOutline = true}), actions},
                                              .onSubmit = submit,
                                              .onCancel = cancel});
        dialog->setObjectName(QStringLiteral("botDialog"));
        token->setFocus();
        return dialog;
    });
    co_await shown;
    // Ends the state as open2faSetup() does: late answers are dropped and the cycle through
    // refresh is broken.
    s->closed = true;
    s->close = {};
    s->refresh = {};
}

QCoro::Task<> openTrustedDevices(SecurityDialogs ctx) {
    auto lists = std::make_shared<TrustedDeviceLists>();
    // Fetched before the dialog is built, so the table starts with its rows. The dialog manager
    // may be gone after this wait and is tested next.
    lists->devices = co_await TrustedDevice::get(*ctx.core);
    if (!ctx.dialogs) co_return;
    const qint64 now = nowOf(ctx);
    DialogFuture shown = ctx.dialogs->show([ctx, lists, now](OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) {
        const WindowUi &ui = ctx.dialogs->ui();
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(trustedDevicesTable(ui, lists, now));
        QPushButton *remove = dialogButton(ui, QStringLiteral("Delete"), [ctx, lists] { confrimDeleteTrustedDevicesDialog(ctx, lists); });
        remove->setObjectName(QStringLiteral("delete"));
        const QPointer<QPushButton> guard(remove);
        const auto follow = [guard, lists] {
            if (guard) guard->setEnabled(!lists->selected.empty());
        };
        // trustedDevicesTable() has just stored its own callback here, so this has to come after
        // that call. The new callback runs the table's first and then updates the delete button;
        // simply replacing it would leave the table with old rows.
        const std::function<void()> tableChanged = lists->changed;
        lists->changed = [tableChanged, follow] {
            if (tableChanged) tableChanged();
            follow();
        };
        follow();
        const auto closing = [close, lists] {
            // Emptied before close(), so a deletion confirmed later no longer reaches this
            // dialog's widgets. It also drops the reference to lists that follow holds.
            lists->changed = {};
            close(std::nullopt);
        };
        auto *dialog = new CustomAlertDialog({.title = textTitle(ui, QStringLiteral("Manage trusted devices")),
                                              .content = content,
                                              .actions = {remove, dialogButton(ui, QStringLiteral("Close"), closing, {.isOutline = true})},
                                              .onCancel = closing});
        dialog->setObjectName(QStringLiteral("trustedDevicesDialog"));
        return dialog;
    });
    co_await shown;
    lists->changed = {};
}

}  // namespace

// Accepts an object only if its five fields are present with the right types; otherwise the
// returned text names the first problem found. No partly filled device is returned.
std::expected<TrustedDevice, QString> TrustedDevice::fromJson(const Json &object) {
    if (!object.is_object()) return std::unexpected(QStringLiteral("a trusted device is not an object"));
    TrustedDevice d;
    const auto hwid = object.find("hwid");
    if (hwid == object.end() || !hwid->is_array()) return std::unexpected(QStringLiteral("\"hwid\" is not a list"));
    for (const Json &b : *hwid) {
        if (!b.is_number_integer() || b.get<qint64>() < 0 || b.get<qint64>() > 255)
            return std::unexpected(QStringLiteral("\"hwid\" holds a value that is no byte"));
        // Where char is signed, values over 127 are stored as negative numbers with the same bits:
        // 200 becomes -56. trustedDeviceRemoval() turns them back.
        d.hwid.append(static_cast<char>(b.get<int>()));
    }
    const auto time = object.find("time");
    if (time == object.end() || !time->is_number_integer()) return std::unexpected(QStringLiteral("\"time\" is not an integer"));
    d.time = time->get<qint64>();
    // One loop handles the three text fields, pairing each key with the member it fills, so the
    // key can also appear in the error text.
    for (const auto &[key, field] : {std::pair{"id", &d.id}, std::pair{"name", &d.name}, std::pair{"platform", &d.platform}}) {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_string()) return std::unexpected(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
        *field = QString::fromStdString(it->get<std::string>());
    }
    return d;
}

// A failed call, an empty answer and a text that is no JSON list all give an empty result, so the
// caller cannot tell them from having no devices.
QCoro::Task<std::vector<TrustedDevice>> TrustedDevice::get(bridge::HarbinetImpl &core) {
    std::vector<TrustedDevice> devices;
    const auto text = co_await core.mainGetTrustedDevices();
    if (!text || text->isEmpty()) co_return devices;
    const Json list = parseBoundedJsonOrDiscarded<Json>(text->toStdString());
    if (list.is_discarded() || !list.is_array()) {
        qCDebug(lcSessionDialogs) << "trusted devices: the core's text is not a JSON list";
        co_return devices;
    }
    for (const Json &item : list) {
        auto device = fromJson(item);
        if (!device) {
            qCDebug(lcSessionDialogs).noquote() << "trusted devices: " + device.error();
            // The first malformed entry ends the reading: the devices before it are kept and those
            // after it are not looked at.
            break;
        }
        devices.push_back(std::move(*device));
    }
    // Newest first; devices with equal times keep the order the core gave them.
    std::ranges::stable_sort(devices, [](const TrustedDevice &a, const TrustedDevice &b) { return a.time > b.time; });
    co_return devices;
}

// Rounds to the nearest day and does not go below zero. With 36 hours left, 129,600,000 /
// 86,400,000 = 1.5 gives "2"; with 11 hours left the result is "0", although the trust has not
// ended yet.
QString TrustedDevice::daysRemaining(qint64 nowMs) const {
    const qint64 left = time + kTrustMs - nowMs;
    if (left < 0) return QStringLiteral("0");
    return QString::number(std::llround(static_cast<double>(left) / kDayMs));
}

QImage qrCodeImage(const QString &text, int size) {
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets libqrencode choose the smallest symbol that holds the text at error
    // correction level M, and the last argument keeps upper and lower case apart. The result has
    // to be released with QRcode_free(). On failure a null image is returned.
    QRcode *code = QRcode_encodeString(bytes.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code) return {};
    const int modules = code->width;
    const int quiet = 2;
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // Two light modules stay free on each side. For a symbol of 21 modules at size 160 a cell is
    // 160 / (21 + 4) = 6.4 pixels; it is kept fractional so that the code fills the whole image.
    const double cell = static_cast<double>(size) / (modules + 2 * quiet);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    // data holds one byte per module, row after row. Its lowest bit tells dark from light, so the
    // other bits are masked off.
    for (int y = 0; y < modules; ++y)
        for (int x = 0; x < modules; ++x)
            if (code->data[y * modules + x] & 1) painter.drawRect(QRectF((x + quiet) * cell, (y + quiet) * cell, cell, cell));
    painter.end();
    QRcode_free(code);
    return image;
}

void change2fa(SecurityDialogs ctx, std::function<void()> callback) {
    if (!ctx.core || !ctx.dialogs) return;
    // A query that fails counts as not set up and leads to the setup dialog.
    if (ctx.core->mainHasValid2FaSync().value_or(false)) {
        // The context and callback are passed as parameters and not captured: a coroutine copies
        // its parameters into its frame, while captures would vanish with this temporary lambda at
        // the first wait.
        [](SecurityDialogs c, std::function<void()> done) -> QCoro::Task<> {
            // The window, its bridge with it, may end while the core writes.
            const Alive alive(c.core);
            const auto set = co_await c.core->mainSetOption(QStringLiteral("2fa"), QString());
            if (!alive) co_return;
            Q_UNUSED(set);
            // Sent after the option has been cleared. Neither answer is examined, so done runs
            // once both calls have returned, provided the core is still there.
            const auto cleared = co_await c.core->mainClearTrustedDevices();
            if (!alive) co_return;
            Q_UNUSED(cleared);
            if (done) done();
        }(ctx, std::move(callback));
        return;
    }
    QCoro::connect(open2faSetup(ctx, std::move(callback)), ctx.dialogs.data(), [] {});
}

// Works like change2fa(): a bot that is set up is removed by writing an empty option, with nothing
// else to clear, and otherwise the token dialog opens.
void changeBot(SecurityDialogs ctx, std::function<void()> callback) {
    if (!ctx.core || !ctx.dialogs) return;
    if (ctx.core->mainHasValidBotSync().value_or(false)) {
        [](SecurityDialogs c, std::function<void()> done) -> QCoro::Task<> {
            const Alive alive(c.core);
            const auto set = co_await c.core->mainSetOption(QStringLiteral("bot"), QString());
            if (!alive) co_return;
            Q_UNUSED(set);
            if (done) done();
        }(ctx, std::move(callback));
        return;
    }
    QCoro::connect(openBot(ctx, std::move(callback)), ctx.dialogs.data(), [] {});
}

void manageTrustedDeviceDialog(SecurityDialogs ctx) {
    if (!ctx.core || !ctx.dialogs) return;
    QCoro::connect(openTrustedDevices(ctx), ctx.dialogs.data(), [] {});
}

// Builds a table that follows lists: a click changes lists, lists->changed runs fill, and fill
// sets boxes and texts from them. This call overwrites lists->changed, so a caller that wants to
// be told as well has to chain its own callback afterwards.
QWidget *trustedDevicesTable(const WindowUi &ui, std::shared_ptr<TrustedDeviceLists> lists, qint64 nowMs) {
    auto *table = new ScaledTable(0, 5);
    table->setObjectName(QStringLiteral("trustedDevicesTable"));
    table->setHorizontalHeaderLabels({QString(), ui.translated(QStringLiteral("Platform")), ui.translated(QStringLiteral("ID")),
                                      ui.translated(QStringLiteral("Username")), ui.translated(QStringLiteral("Days remaining"))});
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    // The select-all box stands in the first column's header.
    auto *all = new QCheckBox(table->horizontalHeader()->viewport());
    all->move(4, 2);
    all->setObjectName(QStringLiteral("selectAll"));
    const QPointer<ScaledTable> alive(table);
    const QPointer<QCheckBox> allBox(all);
    // Rebuilds the rows from the lists; boxes are set without telling anyone. The lists
    // keep this as their change callback, so it holds them weakly: a strong hold would keep
    // both alive for ever.
    const std::weak_ptr<TrustedDeviceLists> weakLists = lists;
    const auto fill = [alive, allBox, weakLists, nowMs] {
        const auto lists = weakLists.lock();
        if (!alive || !lists) return;
        alive->setRowCount(static_cast<int>(lists->devices.size()));
        for (int row = 0; row < static_cast<int>(lists->devices.size()); ++row) {
            const TrustedDevice &d = lists->devices[static_cast<std::size_t>(row)];
            // A row keeps its box from one fill to the next, so the handler is connected once, and
            // the box whose signal led here is not replaced while it is still emitting.
            auto *box = qobject_cast<QCheckBox *>(alive->cellWidget(row, 0));
            if (!box) {
                box = new QCheckBox;
                box->setObjectName(QStringLiteral("trustedDevice"));
                alive->setCellWidget(row, 0, box);
                QObject::connect(box, &QCheckBox::toggled, alive.data(), [lists, alive, box](bool on) {
                    // The box stores no row number; its position tells the row at the time of the
                    // click. The range test below covers a position that matches no device.
                    const int r = alive->indexAt(box->pos()).row();
                    if (r < 0 || r >= static_cast<int>(lists->devices.size())) return;
                    const QByteArray hwid = lists->devices[static_cast<std::size_t>(r)].hwid;
                    // Keeps a hwid from being entered twice, since the sizes of selected and
                    // devices are compared to tell whether everything is chosen.
                    const bool has = std::ranges::find(lists->selected, hwid) != lists->selected.end();
                    if (on && !has) lists->selected.push_back(hwid);
                    if (!on && has) std::erase(lists->selected, hwid);
                    if (lists->changed) lists->changed();
                });
            }
            // Without the blocker, setting the box would emit toggled, whose handler changes the
            // selection and runs this function again.
            const QSignalBlocker quiet(box);
            // The selection is kept by hwid and not by row, so it stays with its device when rows
            // move up after a deletion.
            box->setChecked(std::ranges::find(lists->selected, d.hwid) != lists->selected.end());
            const QString cells[] = {d.platform, d.id, d.name, d.daysRemaining(nowMs)};
            // The table owns its items, and setItem() deletes the one it replaces.
            for (int c = 0; c < 4; ++c) alive->setItem(row, c + 1, new QTableWidgetItem(cells[c]));
        }
        if (allBox) {
            // Matters most here: with three devices chosen and one unticked, this box goes off,
            // and its handler would then clear the two that should stay chosen.
            const QSignalBlocker quiet(allBox);
            allBox->setChecked(!lists->selected.empty() && lists->selected.size() == lists->devices.size());
        }
        alive->fit();
    };
    // Starts from an empty selection both ways, so ticking does not add hwids a second time and
    // unticking leaves none.
    QObject::connect(all, &QCheckBox::toggled, table, [lists](bool on) {
        lists->selected.clear();
        if (on)
            for (const TrustedDevice &d : lists->devices) lists->selected.push_back(d.hwid);
        if (lists->changed) lists->changed();
    });
    lists->changed = fill;
    fill();
    return table;
}

// Writes the hwids as a JSON list of byte lists, the form fromJson() reads: the bytes 01 FF and 02
// give [[1,255],[2]]. Without the cast, FF would come out as -1 where char is signed.
QString trustedDeviceRemoval(const std::vector<QByteArray> &hwids) {
    Json list = Json::array();
    for (const QByteArray &hwid : hwids) {
        Json bytes = Json::array();
        for (const char b : hwid) bytes.push_back(static_cast<unsigned char>(b));
        list.push_back(std::move(bytes));
    }
    return QString::fromStdString(list.dump());
}

void confrimDeleteTrustedDevicesDialog(SecurityDialogs ctx, std::shared_ptr<TrustedDeviceLists> lists) {
    if (!ctx.dialogs) return;
    const QString text = ctx.dialogs->ui().translated(QStringLiteral("Confirm Delete")) + QStringLiteral("?");
    CommonConfirmDialog(*ctx.dialogs, text, [ctx, lists] {
        // The selection is read when the user confirms, not when the question is asked, so it may
        // be empty by then.
        if (lists->selected.empty()) return;
        // Equal sizes mean that everything is chosen, and one call clears the core's list. With
        // two of three chosen, the else branch sends those two hwids and one device stays in the
        // lists.
        if (lists->selected.size() == lists->devices.size()) {
            auto cleared = ctx.core->mainClearTrustedDevices();
            Q_UNUSED(cleared);
            lists->devices.clear();
        } else {
            auto removed = ctx.core->mainRemoveTrustedDevices(trustedDeviceRemoval(lists->selected));
            Q_UNUSED(removed);
            std::erase_if(lists->devices, [&](const TrustedDevice &d) {
                return std::ranges::find(lists->selected, d.hwid) != lists->selected.end();
            });
        }
        // Emptied before changed() runs, so the table draws no ticks for removed devices and the
        // delete button is disabled. The lists are updated without waiting for the core's answer.
        lists->selected.clear();
        if (lists->changed) lists->changed();
    });
}
