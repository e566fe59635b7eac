/*
 * Shows the dialog that edits the ID, relay and API servers and their key. showServerSettings()
 * reads the stored options and opens the dialog on them; the OK button runs
 * submitServerSettings(), which stores the fields through setServerConfig() and closes the dialog
 * on success. Fields, error texts, the progress flag and the close function sit in one
 * ServerDialogState, shared by the builder, the buttons and a running submission. The title's two
 * buttons import into and export from the same fields.
 */
#include "app/common/views/server_settings_dialog.h"

#include "app/common/views/dialog.h"
#include "app/common/views/settings_dialogs.h"
#include "app/common/views/toast.h"
#include "app/utils/json_depth.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPainter>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace {

// The same category name as in server_config.cpp, so one filter rule switches the messages of
// both.
Q_LOGGING_CATEGORY(lcServerDialog, "app.settings.server")

constexpr int kTitlePx = 18;
constexpr int kLabelWidth = 120;
constexpr int kLabelGap = 8;
constexpr int kIconSize = 20;

// Everything the dialog's steps share while it is open.
struct ServerDialogState {
    explicit ServerDialogState(ServerConfig config) : initial(std::move(config)) {}
    ServerConfig initial;
    ServerConfigFields fields;
    std::shared_ptr<ServerConfigErrors> errors = std::make_shared<ServerConfigErrors>();
    ReactiveBool inProgress{false};
    // Handed over by each build and emptied once the dialog has closed, so callers test it first.
    OverlayDialogManager::Close close;
};

enum class ClipboardIcon { paste, copy };

// A clipboard board (paste) or two stacked sheets (copy), which the style has not.
QIcon clipboardIcon(ClipboardIcon kind, const QColor &colour) {
    constexpr int kSize = 40;  // drawn at twice the shown size
    QPixmap picture(kSize, kSize);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 3));
    if (kind == ClipboardIcon::paste) {
        painter.drawRoundedRect(QRectF(8, 7, 24, 29), 3, 3);
        painter.setBrush(colour);
        painter.drawRoundedRect(QRectF(14, 3, 12, 7), 2, 2);
    } else {
        painter.drawRoundedRect(QRectF(13, 12, 20, 24), 3, 3);
        painter.drawPolyline(QPolygonF({QPointF(7, 28), QPointF(7, 5), QPointF(25, 5)}));
    }
    return QIcon(picture);
}

QToolButton *iconButton(const QString &tip, const QIcon &icon, const char *name, std::function<void()> onPressed) {
    auto *button = new QToolButton;
    button->setObjectName(QLatin1String(name));
    button->setToolTip(tip);
    button->setIcon(icon);
    button->setIconSize(QSize(kIconSize, kIconSize));
    button->setAutoRaise(true);
    // The button is the context, so the connection and what onPressed captured go when the button
    // is deleted.
    QObject::connect(button, &QToolButton::clicked, button, [onPressed] { onPressed(); });
    return button;
}

// The field's error line, following its text.
QLabel *errorLabel(const QString &name, ReactiveText *error) {
    QLabel *label = dialogErrorLabel(name.toLatin1().constData());
    // Also called once by hand, as the signal tells of later changes only and a rebuilt dialog
    // must bring back an error already set. The connection ends with the label, while the text
    // lives on in ServerConfigErrors.
    const auto show = [label, error] { showDialogError(label, error->value()); };
    show();
    QObject::connect(error, &ReactiveBase::changed, label, show);
    return label;
}

// A row of the form: the label at its fixed width, the field and its error under it.
QWidget *buildField(const QString &label, const QString &name, const QString &value, ReactiveText *error, QLineEdit **made) {
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(kLabelGap);
    auto *text = new QLabel(label);
    text->setTextFormat(Qt::PlainText);
    text->setFixedWidth(kLabelWidth);
    layout->addWidget(text, 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    auto *field = new QLineEdit(value);
    field->setObjectName(name);
    // The label stands beside the field, not beside its error.
    text->setMinimumHeight(field->sizeHint().height());
    column->addWidget(field);
    // The key's row passes no error text, since the key is not tested, and so has no such line.
    // For "idServer" the label is named "idServerError".
    if (error) column->addWidget(errorLabel(name + QStringLiteral("Error"), error));
    layout->addLayout(column, 1);
    *made = field;
    return row;
}

// Reads by position, so the list must keep the order ID, relay, API, key. A missing or deleted
// field gives the empty text, and the constructor trims each value.
ServerConfig configOf(const ServerConfigFields &fields) {
    const auto text = [&fields](qsizetype i) { return i < fields.size() && fields.at(i) ? fields.at(i)->text() : QString(); };
    return ServerConfig(text(0), text(1), text(2), text(3));
}

QCoro::Task<> submitServerSettings(ServerSettingsContext ctx, std::shared_ptr<ServerDialogState> s, std::function<void()> onSaved) {
    const QPointer<OverlayDialogManager> dialogs = ctx.dialogs;
    s->inProgress.setValue(true);
    // The fields are read here, before the first wait, so later typing does not change what is
    // stored. No field list is passed, which leaves the typed text alone: "host/" stays on screen
    // while "host" is stored.
    const bool stored = co_await setServerConfig(ctx, std::nullopt, s->errors, configOf(s->fields));
    if (!dialogs) co_return;  // the window went meanwhile
    s->inProgress.setValue(false);
    const WindowUi &ui = dialogs->ui();
    if (!stored) {
        showToast(ui, ui.translated(QStringLiteral("Failed")));
        co_return;
    }
    // Empty when the user cancelled during the store. The options are written all the same, so the
    // toast and onSaved still follow.
    if (s->close) s->close(std::nullopt);
    showToast(ui, ui.translated(QStringLiteral("Successful")));
    if (onSaved) onSaved();
}

void exportConfig(const ServerSettingsContext &ctx, const ServerConfigFields &fields) {
    // Takes what the fields show at this moment, saved or not, with nothing tested.
    const QString text = configOf(fields).encode();
    if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    qCDebug(lcServerDialog).noquote() << "ServerConfig export: " + text;
    if (ctx.dialogs) showToast(ctx.dialogs->ui(), ctx.dialogs->ui().translated(QStringLiteral("Export server configuration successfully")));
}

}  // namespace

// Needs a living dialog manager, which is used at once for the translations; the button handlers
// check it again, as a press comes later.
QWidget *ServerConfigImportExportWidgets(ServerSettingsContext ctx, ServerConfigFields fields, std::shared_ptr<ServerConfigErrors> errors,
                                         QWidget *parent) {
    auto *buttons = new QWidget(parent);
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    const WindowUi &ui = ctx.dialogs->ui();
    const QColor colour = buttons->palette().color(QPalette::ButtonText);
    row->addWidget(iconButton(ui.translated(QStringLiteral("Import server config")), clipboardIcon(ClipboardIcon::paste, colour),
                              "importServerConfig", [ctx, fields, errors] {
                                  if (!ctx.dialogs) return;
                                  const QClipboard *clipboard = QGuiApplication::clipboard();
                                  // The clipboard is read on the press. The import then runs on by
                                  // itself, and an empty end handler is enough because
                                  // importConfig() reports by toast.
                                  QCoro::connect(importConfig(ctx, fields, errors, clipboard ? clipboard->text() : QString()),
                                                 ctx.dialogs.data(), [] {});
                              }));
    row->addWidget(iconButton(ui.translated(QStringLiteral("Export Server Config")), clipboardIcon(ClipboardIcon::copy, colour),
                              "exportServerConfig", [ctx, fields] { exportConfig(ctx, fields); }));
    return buttons;
}

QCoro::Task<> showServerSettings(ServerSettingsContext ctx, std::function<void()> onSaved) {
    if (!ctx.core || !ctx.dialogs) co_return;
    const QPointer<OverlayDialogManager> dialogs = ctx.dialogs;
    const auto read = co_await ctx.core->mainGetOptions();
    if (!dialogs) co_return;
    QMap<QString, QString> options;
    // A failed read goes in as the empty text and yields no object, so the dialog still opens,
    // with empty fields.
    const nlohmann::json object = parseBoundedJsonOrDiscarded<nlohmann::json>(read ? read->toStdString() : std::string());
    if (object.is_object()) {
        // Values of another kind are dropped and then count as missing options.
        for (const auto &[key, value] : object.items())
            if (value.is_string()) options.insert(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
    } else {
        const QString why = read ? QStringLiteral("the options are not a JSON object") : read.error().toString();
        qCDebug(lcServerDialog).noquote() << "Invalid server config: " + why;
    }
    co_await showServerSettingsWithValue(ctx, ServerConfig::fromOptions(options), std::move(onSaved));
}

QCoro::Task<> showServerSettingsWithValue(ServerSettingsContext ctx, ServerConfig config, std::function<void()> onSaved) {
    if (!ctx.dialogs) co_return;
    // Shared because a submission started by OK can outlast both the dialog and this coroutine.
    auto s = std::make_shared<ServerDialogState>(std::move(config));
    DialogFuture shown = ctx.dialogs->show([ctx, s, onSaved](OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) {
        const WindowUi &ui = ctx.dialogs->ui();
        s->close = close;
        // A rebuild keeps what the user typed.
        const ServerConfig values = s->fields.size() == 4 ? configOf(s->fields) : s->initial;
        auto *content = new QWidget;
        content->setMinimumWidth(kDialogContentMaxWidth);
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        QLineEdit *id = nullptr, *relay = nullptr, *api = nullptr, *key = nullptr;
        column->addWidget(buildField(ui.translated(QStringLiteral("ID Server")), QStringLiteral("idServer"), values.idServer,
                                     &s->errors->idServer, &id));
        column->addWidget(buildField(ui.translated(QStringLiteral("Relay Server")), QStringLiteral("relayServer"), values.relayServer,
                                     &s->errors->relayServer, &relay));
        column->addWidget(buildField(ui.translated(QStringLiteral("API Server")), QStringLiteral("apiServer"), values.apiServer,
                                     &s->errors->apiServer, &api));
        column->addWidget(buildField(QStringLiteral("Key"), QStringLiteral("key"), values.key, nullptr, &key));
        // Replaced as a whole on each build, after the old fields were read into values above. The
        // size of 4 tells the next build that there is typed text to keep.
        s->fields = {id, relay, api, key};
        auto *busy = new QProgressBar;
        busy->setObjectName(QStringLiteral("serverSettingsProgress"));
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        // The signal reports changes only, so a dialog rebuilt during a submission takes the
        // current state here.
        busy->setVisible(s->inProgress.value());
        // The connection belongs to inProgress, which is part of the state: a shared pointer here
        // would let the state keep itself alive for as long as the bar exists.
        QObject::connect(&s->inProgress, &ReactiveBase::changed, busy, [busy, s = std::weak_ptr(s)] {
            if (const auto state = s.lock()) busy->setVisible(state->inProgress.value());
        });
        column->addWidget(busy);

        auto *title = new QWidget;
        auto *titleRow = new QHBoxLayout(title);
        titleRow->setContentsMargins(0, 0, 0, 0);
        auto *heading = new QLabel(ui.translated(QStringLiteral("ID/Relay Server")));
        QFont font = heading->font();
        font.setPixelSize(kTitlePx);
        font.setBold(true);
        heading->setFont(font);
        titleRow->addWidget(heading);
        titleRow->addStretch(1);
        // Must follow the filling of s->fields, since the buttons copy the list. Made earlier on
        // the first build, an export would encode four empty texts.
        titleRow->addWidget(ServerConfigImportExportWidgets(ctx, s->fields, s->errors));

        const auto cancel = [s] {
            if (s->close) s->close(std::nullopt);
        };
        QPushButton *cancelButton = dialogButton(ui, QStringLiteral("Cancel"), cancel, {.isOutline = true});
        cancelButton->setObjectName(QStringLiteral("cancel"));
        QPushButton *ok = dialogButton(ui, QStringLiteral("OK"), [ctx, s, onSaved] {
            if (ctx.dialogs) QCoro::connect(submitServerSettings(ctx, s, onSaved), ctx.dialogs.data(), [] {});
        });
        ok->setObjectName(QStringLiteral("ok"));
        // No Enter or Escape here: only the buttons save or close.
        auto *dialog = new CustomAlertDialog({.title = title, .content = content, .actions = {cancelButton, ok}});
        dialog->setObjectName(QStringLiteral("serverSettingsDialog"));
        // Asked once the dialog is on screen, before the dialog's own focus.
        QMetaObject::invokeMethod(id, [id] { id->setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
        return dialog;
    });
    co_await shown;
    // A submission still running finds no close function from here on and skips that step.
    s->close = {};
}
