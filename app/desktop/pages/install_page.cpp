/*
 * Lets the user choose a target folder, shortcuts and an optional enterprise configuration, then
 * install, run without installing or cancel. The choices live in the body's fields; `build()`
 * makes all widgets anew from them, and a change asks for that through `rebuildLater()`. Pickers,
 * dialogs and core calls answer later, so their handlers check that the page still exists before
 * touching it. `install()` writes the enterprise options first, then starts the installation, and
 * puts the earlier options back when a later step fails. A window close that arrives during this
 * waits until `install()` has finished.
 */
#include "app/desktop/pages/install_page.h"

#include "app/common/translation.h"
#include "app/common/views/dialog.h"
#include "app/common/views/overlay_dialog_manager.h"
#include "app/common/views/toast.h"
#include "app/common/views/window_ui.h"
#include "app/desktop/views/desktop_tab.h"
#include "app/models/dependency_registry.h"
#include "app/models/session/model.h"
#include "app/models/state_model.h"
#include "app/utils/alive.h"
#include "app/utils/json_depth.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTextDocument>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcInstall, "app.install")

namespace {

using Json = nlohmann::json;

// Serves as the object name of the page body and as the first two values of its tab.
const QString kInstallKey = QStringLiteral("install");
const QString kButtonStyle = QStringLiteral("font-size: 14px;");
constexpr int kChoiceWidth = 440;
constexpr int kManualWidth = 520;
// Pixel width at which the enterprise summary lines are cut with an ellipsis; their tooltips keep
// the full text.
constexpr int kSummaryWidth = 480;

QString translated(const char *key) { return translate(QString::fromUtf8(key)); }

// A tooltip shows its text as written: one that Qt would take for markup (the company's
// file names the company) is escaped into markup that shows it.
QString plainToolTip(const QString &text) {
    if (!Qt::mightBeRichText(text)) return text;
    // Preformatted white space keeps runs of spaces that markup would otherwise fold into one, so
    // the tooltip still matches the text.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// Plain text is set explicitly because a QLabel guesses by default and would render markup found
// in a company name or an error text.
QLabel *plainLabel(const QString &text, const QString &style = {}) {
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    if (!style.isEmpty()) label->setStyleSheet(style);
    return label;
}

// The enabled state is fixed when the button is made; a later change of it reaches the screen only
// through a rebuild. The button is also the context of its connection, so the handler goes when
// the button does.
QPushButton *pageButton(const QString &text, QStyle::StandardPixmap icon, bool enabled, std::function<void()> onPressed,
                        const char *name) {
    auto *button = new QPushButton(text);
    button->setObjectName(QString::fromUtf8(name));
    button->setIcon(button->style()->standardIcon(icon));
    button->setStyleSheet(kButtonStyle);
    button->setEnabled(enabled);
    QObject::connect(button, &QPushButton::clicked, button, std::move(onPressed));
    return button;
}

// A flag is off only when the core proposes the text "0".
bool proposedFlag(const Json &options, const char *member) {
    // A null or otherwise non-object value proposes nothing, and the shortcut then starts ticked.
    if (!options.is_object()) return true;
    const auto it = options.find(member);
    // The type is tested before `get`, which throws on a value that is not a string. The text "0"
    // gives false; the number 0, an empty text or a missing member gives true.
    return it == options.end() || !(it->is_string() && it->get<std::string>() == "0");
}

// Takes the core instead of the page, so the call can go on after the page is gone; the core has
// to outlive it. A failure is only logged.
QCoro::Task<> runWithoutInstall(bridge::HarbinetImpl &core) {
    const auto ran = co_await core.installRunWithoutInstall();
    if (!ran) qCWarning(lcInstall).noquote() << "install_run_without_install failed:" << ran.error().toString();
}

// Shows its dialogs with `open()`, which returns at once; the answer comes later through the
// callback, when the caller may already be gone.
class QtInstallPlatform : public InstallPlatform {
public:
    // The file is read as soon as it is chosen, so the caller gets bytes or an error text, not a
    // path. None means that the user chose nothing.
    void pickJsonFile(QWidget *parent, std::function<void(std::optional<PickedFile>)> done) override {
        auto *dialog = openDialog(parent, QFileDialog::ExistingFile);
        dialog->setNameFilter(QStringLiteral("JSON (*.json)"));
        finishWith(dialog, [done](std::optional<QString> path) {
            if (!path) return done(std::nullopt);
            done(readPickedJsonFile(*path));
        });
        dialog->open();
    }
    void pickFolder(QWidget *parent, QString start, std::function<void(std::optional<QString>)> done) override {
        auto *dialog = openDialog(parent, QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setDirectory(start);
        finishWith(dialog, std::move(done));
        dialog->open();
    }
    void openUrl(const QString &address) override { QDesktopServices::openUrl(QUrl(address)); }

private:
    static QFileDialog *openDialog(QWidget *parent, QFileDialog::FileMode mode) {
        auto *dialog = new QFileDialog(parent);
        // Nobody keeps a pointer to the dialog, so it has to free itself once closed; its
        // connections go with it.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(mode);
        return dialog;
    }
    // The answer comes once: the chosen path, or none when the dialog ends without one.
    static void finishWith(QFileDialog *dialog, std::function<void(std::optional<QString>)> done) {
        // An accepted dialog emits both `fileSelected` and `finished`. The two handlers share this
        // flag, so the `finished` that follows a choice does not answer again with none.
        auto answered = std::make_shared<bool>(false);
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString &path) {
            if (std::exchange(*answered, true)) return;
            done(path);
        });
        QObject::connect(dialog, &QFileDialog::finished, dialog, [done, answered](int) {
            if (std::exchange(*answered, true)) return;
            done(std::nullopt);
        });
    }
};

}  // namespace

std::unique_ptr<InstallPlatform> makeInstallPlatform() { return std::make_unique<QtInstallPlatform>(); }

// Fills either the bytes or the error. The name, without its folder, is set in both cases; the
// page later records it as the configuration's source.
InstallPlatform::PickedFile readPickedJsonFile(const QString &path) {
    InstallPlatform::PickedFile picked{QFileInfo(path).fileName(), {}, {}};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        picked.error = QStringLiteral("The file could not be opened: %1").arg(file.errorString());
        return picked;
    }
    // Read one byte past the bound, so that a file growing meanwhile is refused as well.
    picked.bytes = file.read(kMaxEnterpriseFileBytes + 1);
    // A file of exactly the bound passes; one byte more is refused. The bytes are dropped, so no
    // caller can take a truncated file for a whole one.
    if (picked.bytes.size() > kMaxEnterpriseFileBytes) {
        picked.bytes.clear();
        picked.error = QStringLiteral("The file is larger than %1 KiB.").arg(kMaxEnterpriseFileBytes / 1024);
    } else if (file.error() != QFileDevice::NoError) {
        // `read` returns what it got before a failure, so the partial content is cleared.
        picked.bytes.clear();
        picked.error = QStringLiteral("The file could not be read: %1").arg(file.errorString());
    }
    return picked;
}

// The order matters: the fields are filled and the scroll area exists before `build()` runs,
// because it reads the former and finds the latter by its object name. The dependencies are used
// through `m_deps`, as the parameter has been moved from.
InstallPageBody::InstallPageBody(InstallPageDeps deps, QWidget *parent) : QWidget(parent), m_deps(std::move(deps)) {
    setObjectName(kInstallKey);
    // When the core cannot tell the path, the page starts with an empty one instead of failing.
    m_path = m_deps.core.installInstallPath().value_or(QString());
    const auto proposed = m_deps.core.installInstallOptions();
    // A failed call leaves a null value here, which `proposedFlag` reads as both shortcuts wanted.
    const Json options = proposed ? parseBoundedJsonOrDiscarded<Json>(proposed->toStdString()) : Json();
    m_startMenu = proposedFlag(options, "STARTMENUSHORTCUTS");
    m_desktopIcon = proposedFlag(options, "DESKTOPSHORTCUTS");
    _loadExistingEnterpriseConfig();
    // Reacts to "close" alone. The page is the context, so the connection ends with it.
    connect(&m_deps.windows, &DesktopMultiWindow::windowEvent, this, [this](const QString &event) {
        if (event == QLatin1String("close")) QCoro::connect(onWindowClose(), this, [] {});
    });
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("installScroll"));
    // Makes the content follow the width of the view; otherwise it would keep its own preferred
    // size and the rows would not stretch.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    build();
}

// Queued, so that a click handler returns before the button it belongs to is taken down. Qt drops
// the pending call if the page is destroyed first. Two requests give two builds, each from the
// fields as they are by then.
void InstallPageBody::rebuildLater() { QMetaObject::invokeMethod(this, &InstallPageBody::build, Qt::QueuedConnection); }

// Nothing kept only in a widget survives a build: whatever the user changes must reach a field
// first, as the checkboxes do on each toggle.
void InstallPageBody::build() {
    auto *scroll = findChild<QScrollArea *>(QStringLiteral("installScroll"));
    // `takeWidget` gives the ownership back, so the old content has to be deleted here. It returns
    // null on the first build.
    if (QWidget *old = scroll->takeWidget()) old->deleteLater();
    m_content = new QWidget;
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(24, 20, 24, 20);
    m_column->setSpacing(14);

    QLabel *title = plainLabel(translated("Installation"), QStringLiteral("font-size: 24px; font-weight: bold;"));
    title->setObjectName(QStringLiteral("installTitle"));
    m_column->addWidget(title);

    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(plainLabel(translated("Installation Path") + QLatin1Char(':')));
    auto *path = new QLineEdit(m_path);
    path->setObjectName(QStringLiteral("installPath"));
    // Typed text would not reach `m_path` and would be lost at the next build; the path changes
    // through the folder picker.
    path->setReadOnly(true);
    pathRow->addWidget(path, 1);
    pathRow->addWidget(pageButton(translated("Change Path"), QStyle::SP_DirIcon, m_buttonsEnabled, [this] { selectInstallPath(); }, "changePath"));
    m_column->addLayout(pathRow);

    QWidget *startMenu = Option(m_startMenu, "Create start menu shortcuts");
    startMenu->setObjectName(QStringLiteral("startMenuOption"));
    m_column->addWidget(startMenu);
    QWidget *desktopIcon = Option(m_desktopIcon, "Create desktop icon");
    desktopIcon->setObjectName(QStringLiteral("desktopIconOption"));
    m_column->addWidget(desktopIcon);
    m_column->addWidget(_buildEnterpriseConfigRow());

    auto *notice = new QFrame;
    notice->setObjectName(QStringLiteral("agreementNotice"));
    // The name selector keeps the border on this frame; a bare rule would pass on to the labels
    // inside it.
    notice->setStyleSheet(QStringLiteral("#agreementNotice { border: 1px solid palette(mid); border-radius: 6px; }"));
    auto *noticeRow = new QHBoxLayout(notice);
    auto *info = new QLabel;
    info->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(24, 24));
    noticeRow->addWidget(info, 0, Qt::AlignTop);
    auto *noticeText = new QVBoxLayout;
    QLabel *tip = plainLabel(translated("agreement_tip"));
    tip->setWordWrap(true);
    noticeText->addWidget(tip);
    auto *link = new QPushButton(translated("End-user license agreement"));
    link->setObjectName(QStringLiteral("licenceLink"));
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
    link->setLayoutDirection(Qt::RightToLeft);  // the launch icon after the text
    link->setStyleSheet(QStringLiteral("text-decoration: underline; color: palette(link); text-align: left; border: none;"));
    link->setToolTip(QString::fromUtf8(kPrivacyPolicyUrl));
    connect(link, &QPushButton::clicked, this, [this] { m_deps.platform->openUrl(QString::fromUtf8(kPrivacyPolicyUrl)); });
    // Absolute: the button's own right-to-left direction would turn "left" into the right edge.
    noticeText->addWidget(link, 0, Qt::AlignLeft | Qt::AlignAbsolute);
    noticeRow->addLayout(noticeText, 1);
    m_column->addWidget(notice);
    m_column->addStretch(1);
    m_column->addWidget(bottomRow());
    // Done last because QScrollArea wants the widget's layout in place before it is handed over.
    // The scroll area owns the content from here on.
    scroll->setWidget(m_content);
}

// `flag` must be a field of this page: the handler keeps the reference, and the page as context
// ends the connection before the field goes. `label` is a translation key.
QWidget *InstallPageBody::Option(bool &flag, const char *label) {
    auto *box = new QCheckBox(translated(label));
    box->setChecked(flag);
    // While installing the row is inert: a tap changes nothing.
    box->setEnabled(m_buttonsEnabled);
    connect(box, &QCheckBox::toggled, this, [this, &flag](bool on) {
        // Tested again at the time of the toggle: between the start of `install()` and the queued
        // rebuild, the old box still looks enabled, and a change then must not alter the options.
        if (m_buttonsEnabled) flag = on;
    });
    return box;
}

QWidget *InstallPageBody::bottomRow() {
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // Either the bar or an empty stretch takes the spare width, so the buttons stay at the right
    // edge in both states.
    if (m_progress) {
        auto *bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("installProgress"));
        // An empty range makes Qt show a busy indicator; the core call reports no progress that
        // could be shown.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        layout->addWidget(bar, 1);
    } else {
        layout->addStretch(1);
    }
    // A copy for the Cancel handler, whose continuation hangs on the application and not on the
    // page, since closing the window may take the page with it.
    const WindowController window = m_deps.window;
    layout->addWidget(pageButton(translated("Cancel"), QStyle::SP_DialogCloseButton, m_buttonsEnabled,
                                 [window] { QCoro::connect(window.close(), qApp, [](auto &&) {}); }, "cancel"));
    layout->addWidget(pageButton(translated("Accept and Install"), QStyle::SP_DialogApplyButton, m_buttonsEnabled,
                                 [this] { QCoro::connect(install(), this, [] {}); }, "acceptAndInstall"));
    // Asked again on every build: the core may change its mind.
    const auto hideRun = m_deps.core.installShowRunWithoutInstall();
    // The button is left out only when the call succeeds and answers true; a false answer or a
    // failed call shows it.
    if (!(hideRun && *hideRun)) {
        // The handler captures the core and not the page, for the reason given at
        // `runWithoutInstall`.
        bridge::HarbinetImpl *core = &m_deps.core;
        layout->addWidget(pageButton(translated("Run without install"), QStyle::SP_ComputerIcon, m_buttonsEnabled,
                                     [core] { QCoro::connect(runWithoutInstall(*core), qApp, [] {}); }, "runWithoutInstall"));
    }
    return row;
}

QWidget *InstallPageBody::_buildEnterpriseConfigRow() {
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("enterpriseRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    QPushButton *open = pageButton(translated("Enterprise environment settings"), QStyle::SP_DriveNetIcon, m_buttonsEnabled,
                                   [this] { QCoro::connect(_showEnterpriseConfigInputChoice(), this, [] {}); }, "enterpriseSettings");
    open->setFlat(false);
    layout->addWidget(open);
    // Without a configuration the row ends here; the summary, the server line and the clear button
    // below all need one.
    if (!m_config) {
        QLabel *none = plainLabel(translated("Not configured"), QStringLiteral("color: grey;"));
        none->setObjectName(QStringLiteral("enterpriseStatus"));
        layout->addWidget(none, 1);
        return row;
    }
    QLabel *check = plainLabel(QStringLiteral("✔"), QStringLiteral("color: #2e7d32; font-size: 18px;"));
    layout->addWidget(check);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    // Cuts the text for display and puts all of it in the tooltip. The text goes through
    // `plainToolTip` because names from a file or typed by hand may look like markup.
    const auto elided = [](QLabel *label, const QString &text) {
        label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, kSummaryWidth));
        label->setToolTip(plainToolTip(text));
        return label;
    };
    QLabel *first = elided(plainLabel({}), m_config->companyName() + QStringLiteral(" · ") + translated("Configuration complete"));
    first->setObjectName(QStringLiteral("enterpriseSummary"));
    lines->addWidget(first);
    QLabel *second = plainLabel({}, QStringLiteral("color: grey; font-size: 11px;"));
    elided(second, translated("ID Server") + QLatin1Char(' ') + m_config->idServer() + QStringLiteral("  ·  ") + translated("Relay Server") +
                       QLatin1Char(' ') + m_config->relayServer());
    second->setObjectName(QStringLiteral("enterpriseServers"));
    lines->addWidget(second);
    layout->addLayout(lines, 1);
    auto *clear = new QToolButton;
    clear->setObjectName(QStringLiteral("enterpriseClear"));
    clear->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    clear->setToolTip(translated("Clear"));
    clear->setEnabled(m_buttonsEnabled);
    // Clears the page's own choice and writes nothing to the core; `install()` skips the option
    // writing when there is no configuration.
    connect(clear, &QToolButton::clicked, this, [this] { setEnterpriseConfig(std::nullopt, QString()); });
    layout->addWidget(clear);
    return row;
}

// Sets the configuration and its source together, so that `install()` never writes one with the
// source of the other. Both stay in memory until then. An empty configuration goes with an empty
// source.
void InstallPageBody::setEnterpriseConfig(std::optional<EnterpriseInstallConfig> config, QString source) {
    m_config = std::move(config);
    m_source = std::move(source);
    rebuildLater();
}

// Sets the fields directly, without asking for a rebuild, as the constructor builds right
// afterwards. The stored source is kept too, so an install without changes hands over the same
// one.
void InstallPageBody::_loadExistingEnterpriseConfig() {
    auto existing = readExistingEnterpriseConfig(m_deps.core);
    if (!existing) return;
    m_config = std::move(existing->config);
    m_source = std::move(existing->source);
}

// The dialog closes with the chosen mode as a number, or with none on cancel; the next step starts
// only after it has closed, so the two dialogs do not stack.
QCoro::Task<> InstallPageBody::_showEnterpriseConfigInputChoice() {
    QPointer<InstallPageBody> self(this);
    // A button with a layout of labels on top. Its size hint counts only its own text and icon,
    // not that layout, hence the minimum height. The labels ignore mouse presses, which therefore
    // reach the button.
    const auto tile = [](const QString &title, const QString &badge, const QString &description, QStyle::StandardPixmap icon,
                         const char *name, std::function<void()> onPressed) {
        auto *button = new QPushButton;
        button->setObjectName(QString::fromUtf8(name));
        button->setMinimumHeight(64);
        auto *row = new QHBoxLayout(button);
        auto *iconLabel = new QLabel;
        iconLabel->setPixmap(button->style()->standardIcon(icon).pixmap(24, 24));
        row->addWidget(iconLabel);
        auto *text = new QVBoxLayout;
        auto *head = new QHBoxLayout;
        head->addWidget(plainLabel(title, QStringLiteral("font-weight: bold;")));
        if (!badge.isEmpty())
            head->addWidget(plainLabel(badge, QStringLiteral("color: white; background: #0071ff; border-radius: 4px; padding: 1px 4px; font-size: 11px;")));
        head->addStretch(1);
        text->addLayout(head);
        QLabel *desc = plainLabel(description, QStringLiteral("color: grey;"));
        desc->setWordWrap(true);
        text->addWidget(desc);
        row->addLayout(text, 1);
        row->addWidget(plainLabel(QStringLiteral("›"), QStringLiteral("font-size: 18px;")));
        QObject::connect(button, &QPushButton::clicked, button, std::move(onPressed));
        return button;
    };
    const WindowUi &ui = m_deps.ui;
    DialogFuture shown = m_deps.dialogs.show(
        [&ui, tile](OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) {
            auto *content = new QWidget;
            content->setFixedWidth(kChoiceWidth);
            auto *column = new QVBoxLayout(content);
            column->setContentsMargins(0, 0, 0, 0);
            QLabel *intro = plainLabel(translated("Choose how to configure enterprise access."));
            intro->setWordWrap(true);
            column->addWidget(intro);
            column->addWidget(tile(translated("Load JSON configuration"), translated("Recommended"), translated("Select the JSON configuration provided by your company."),
                                   QStyle::SP_FileIcon, "jsonFileTile",
                                   [close] { close(QVariant(static_cast<int>(EnterpriseConfigInputMode::jsonFile))); }));
            column->addWidget(tile(translated("Enter manually"), QString(), translated("Enter the enterprise server information manually."),
                                   QStyle::SP_FileDialogDetailedView, "manualTile",
                                   [close] { close(QVariant(static_cast<int>(EnterpriseConfigInputMode::manual))); }));
            const auto cancel = [close] { close(std::nullopt); };
            auto *dialog = new CustomAlertDialog({.title = plainLabel(translated("Enterprise environment settings")),
                                                  .content = content,
                                                  .actions = {dialogButton(ui, QStringLiteral("Cancel"), cancel, {.isOutline = true})},
                                                  .contentMaxWidth = kChoiceWidth,
                                                  .onCancel = cancel});
            dialog->setObjectName(QStringLiteral("enterpriseChoiceDialog"));
            return dialog;
        },
        {.clickMaskDismiss = true});
    const DialogOutcome outcome = co_await shown;
    // The page may have gone while the dialog was open. The outcome can itself be empty, or hold
    // no value after a cancel; both mean that nothing was chosen.
    if (!self || !outcome || !*outcome) co_return;
    if ((*outcome)->toInt() == static_cast<int>(EnterpriseConfigInputMode::jsonFile)) self->_selectEnterpriseJson();
    else co_await self->_showManualEnterpriseConfigDialog();
}

// The picker can stay open longer than the page lives, so the answer goes through a guarded
// pointer and is dropped when the page is gone.
void InstallPageBody::_selectEnterpriseJson() {
    m_deps.platform->pickJsonFile(window(), [self = QPointer<InstallPageBody>(this)](std::optional<InstallPlatform::PickedFile> file) {
        if (self) self->onEnterpriseJson(std::move(file));
    });
}

// A cancelled picker changes nothing and says nothing. A file that cannot be read or is not valid
// shows its error and leaves the earlier configuration in place; only a valid one replaces it.
void InstallPageBody::onEnterpriseJson(std::optional<InstallPlatform::PickedFile> file) {
    if (!file) return;
    if (!file->error.isEmpty()) {
        _showEnterpriseConfigError(file->error);
        return;
    }
    auto config = enterpriseConfigFromFile(file->bytes);
    if (!config) {
        _showEnterpriseConfigError(config.error());
        return;
    }
    // Copied now because the next line moves the configuration away, and the toast still needs the
    // name.
    const QString company = config->companyName();
    // The source records where the values came from: a picked setup.json gives "json:setup.json".
    setEnterpriseConfig(std::move(*config), QStringLiteral("json:") + file->name);
    showToast(m_deps.ui, translated("Enterprise configuration loaded") + QStringLiteral(": ") + company);
}

namespace {

// What the manual dialog keeps across its builds: the five texts, the error box and the
// configuration it closed with.
struct ManualEntry {
    QString company, idServer, relayServer, key, apiServer;
    QString error;
    // Becomes null when the label is destroyed, so Apply does not write to a box that is gone.
    QPointer<QLabel> errorBox;
    // Carries the configuration out of the dialog, whose close value is a plain true. It stays
    // empty unless Apply succeeded.
    std::optional<EnterpriseInstallConfig> result;
};

// `text` is both the start value and the target of every edit, so a dialog built again shows what
// was typed. It must outlive the field. One line gives a line edit, more give a multi-line box.
QWidget *_enterpriseTextField(const QString &label, const QString &hint, QString *text, const char *name, int lines = 1) {
    auto *field = new QWidget;
    auto *column = new QVBoxLayout(field);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(plainLabel(label, QStringLiteral("color: grey; font-size: 12px;")));
    if (lines == 1) {
        auto *edit = new QLineEdit(*text);
        edit->setObjectName(QString::fromUtf8(name));
        edit->setPlaceholderText(hint);
        QObject::connect(edit, &QLineEdit::textChanged, edit, [text](const QString &t) { *text = t; });
        column->addWidget(edit);
    } else {
        auto *edit = new QPlainTextEdit(*text);
        edit->setObjectName(QString::fromUtf8(name));
        edit->setPlaceholderText(hint);
        // Sized by the font: with a line spacing of 16 pixels, two lines give 16 * 2 + 14 = 46.
        edit->setFixedHeight(edit->fontMetrics().lineSpacing() * lines + 14);
        // Unlike the line edit's signal, this one carries no text, so it is read from the box.
        QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [text, edit] { *text = edit->toPlainText(); });
        column->addWidget(edit);
    }
    return field;
}

}  // namespace

// Starts from the present configuration, if there is one, so that single values can be corrected.
// Cancelling leaves that configuration as it was.
QCoro::Task<> InstallPageBody::_showManualEnterpriseConfigDialog() {
    QPointer<InstallPageBody> self(this);
    auto entry = std::make_shared<ManualEntry>();
    if (m_config) {
        entry->company = m_config->companyName();
        entry->idServer = m_config->idServer();
        entry->relayServer = m_config->relayServer();
        entry->key = m_config->serverKey();
        entry->apiServer = m_config->apiServer();
    }
    const WindowUi &ui = m_deps.ui;
    DialogFuture shown = m_deps.dialogs.show(
        [&ui, entry](OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) {
            auto *inner = new QWidget;
            auto *column = new QVBoxLayout(inner);
            column->setContentsMargins(0, 0, 0, 0);
            // The fields keep raw pointers into the entry. This coroutine holds its share until
            // the dialog has closed, so the texts outlive the typing.
            ManualEntry &e = *entry;
            column->addWidget(_enterpriseTextField(translated("Company name"), {}, &e.company, "companyName"));
            column->addWidget(_enterpriseTextField(translated("ID Server"), QStringLiteral("192.168.0.10:21116"), &e.idServer, "idServer"));
            column->addWidget(_enterpriseTextField(translated("Relay Server"), QStringLiteral("192.168.0.10:21117"), &e.relayServer, "relayServer"));
            column->addWidget(_enterpriseTextField(translated("Server public key"), {}, &e.key, "serverKey", 2));
            column->addWidget(_enterpriseTextField(translated("API Server") + QStringLiteral(" (") + translated("Optional") + QLatin1Char(')'),
                                                   QStringLiteral("https://api.example.com"), &e.apiServer, "apiServer"));
            QLabel *errorBox = plainLabel(e.error, QStringLiteral("color: #b00020; background: #fdecea; border-radius: 4px; padding: 8px;"));
            errorBox->setObjectName(QStringLiteral("enterpriseError"));
            errorBox->setWordWrap(true);
            // Hidden while there is no error, or an empty coloured box would show.
            errorBox->setVisible(!e.error.isEmpty());
            e.errorBox = errorBox;
            column->addWidget(errorBox);
            auto *scroll = new QScrollArea;
            scroll->setWidgetResizable(true);
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidget(inner);
            scroll->setFixedWidth(kManualWidth);
            scroll->setMinimumHeight(360);
            const auto cancel = [close] { close(std::nullopt); };
            const auto apply = [entry, close] {
                // The argument order differs from the order of the fields on screen. All five are
                // strings, so the compiler would not notice two of them swapped.
                auto config = EnterpriseInstallConfig::fromValues(entry->apiServer, entry->company, entry->idServer,
                                                                  entry->relayServer, entry->key);
                if (!config) {
                    // The box shows the failure; the dialog stays open with what was typed.
                    entry->error = config.error();
                    if (entry->errorBox) {
                        entry->errorBox->setText(entry->error);
                        entry->errorBox->setVisible(true);
                    }
                    return;
                }
                // Stored before the close, because the waiting coroutine reads it once the dialog
                // has ended.
                entry->result = std::move(*config);
                close(QVariant(true));
            };
            QPushButton *applyButton = dialogButton(ui, QStringLiteral("Apply"), apply);
            applyButton->setObjectName(QStringLiteral("apply"));
            auto *dialog = new CustomAlertDialog({.title = plainLabel(translated("Enter enterprise information manually")),
                                                  .content = scroll,
                                                  .actions = {dialogButton(ui, QStringLiteral("Cancel"), cancel, {.isOutline = true}), applyButton},
                                                  .contentMaxWidth = kManualWidth,
                                                  .onCancel = cancel});
            dialog->setObjectName(QStringLiteral("enterpriseManualDialog"));
            return dialog;
        },
        {.clickMaskDismiss = true});
    const DialogOutcome outcome = co_await shown;
    // The result decides, not the way the dialog closed: only a successful Apply fills it.
    std::optional<EnterpriseInstallConfig> result = std::move(entry->result);
    entry.reset();  // the fields' texts go with the dialog
    if (!self || !result) co_return;
    self->setEnterpriseConfig(std::move(result), QStringLiteral("manual"));
}

// Does not wait for the dialog, so callers go on at once. The text is copied into the builder,
// because the caller's string may be gone when it runs, and can be selected for copying.
void InstallPageBody::_showEnterpriseConfigError(const QString &text) {
    const WindowUi &ui = m_deps.ui;
    m_deps.dialogs.show(
        [&ui, text](OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) {
            QLabel *message = plainLabel(text);
            message->setObjectName(QStringLiteral("enterpriseErrorText"));
            message->setWordWrap(true);
            message->setTextInteractionFlags(Qt::TextSelectableByMouse);
            const auto ok = [close] { close(std::nullopt); };
            QPushButton *button = dialogButton(ui, QStringLiteral("OK"), ok);
            button->setObjectName(QStringLiteral("ok"));
            auto *dialog = new CustomAlertDialog({.title = plainLabel(translated("Invalid enterprise configuration")),
                                                  .content = message,
                                                  .actions = {button},
                                                  .onSubmit = ok,
                                                  .onCancel = ok});
            dialog->setObjectName(QStringLiteral("enterpriseConfigErrorDialog"));
            return dialog;
        },
        {.clickMaskDismiss = true});
}

// Starts at the present path; a picker closed without a choice leaves it unchanged.
void InstallPageBody::selectInstallPath() {
    m_deps.platform->pickFolder(window(), m_path, [self = QPointer<InstallPageBody>(this)](std::optional<QString> folder) {
        if (self && folder) QCoro::connect(self->applyFolder(*folder), self.data(), [] {});
    });
}

// The folder is taken by value because the coroutine needs it after the wait, when the caller's
// string no longer exists.
QCoro::Task<> InstallPageBody::applyFolder(QString folder) {
    QPointer<InstallPageBody> self(this);
    const auto name = co_await m_deps.core.mainGetAppName();
    if (!self) co_return;
    if (!name) {
        qCWarning(lcInstall).noquote() << "main_get_app_name failed:" << name.error().toString();
        co_return;
    }
    // The application gets a folder of its own below the chosen one: with a slash as separator,
    // /opt and the name Demo give /opt/Demo. If the name cannot be had, the old path stays.
    m_path = folder + QDir::separator() + *name;
    rebuildLater();
}

// Each option brings its own leading space: both ticked give " startmenu desktopicon", none gives
// an empty text.
QString InstallPageBody::installOptionsText() const {
    QString options;
    if (m_startMenu) options += QStringLiteral(" startmenu");
    if (m_desktopIcon) options += QStringLiteral(" desktopicon");
    return options;
}

QCoro::Task<> InstallPageBody::install() {
    // Stops a second click that arrives before the queued rebuild has disabled the button. The
    // flag is cleared before the first wait, so two runs cannot overlap.
    if (!m_buttonsEnabled) co_return;
    QPointer<InstallPageBody> self(this);
    bridge::HarbinetImpl &core = m_deps.core;  // the window's, outlives the page
    // The page may go and the rest still run; the bridge's end ends it.
    const Alive alive(&core);
    // The three flags do different work: the first blocks input, the second shows the bar, and the
    // third makes `onWindowClose()` leave the ending to this coroutine.
    m_buttonsEnabled = false;
    m_progress = true;
    m_installing = true;
    rebuildLater();
    // Empty means that all went well so far; each later step runs only while it is. `earlier`
    // holds the values that the write replaced, and stays empty when nothing was written or the
    // write failed.
    std::optional<QString> failure;
    std::optional<EnterpriseOptionValues> earlier;
    if (m_config) {
        auto written = co_await writeEnterpriseOptions(core, *m_config, m_source);
        if (!written) failure = written.error();
        else earlier = std::move(*written);
    }
    // Tested after each wait on the core, before the core is used again; once it is gone, nothing
    // can be installed or restored.
    if (!alive) co_return;
    // A page or window that went during the write counts as a failure, so the options are put
    // back. The order matters: when the page is gone, `failure` is set here and the next line does
    // not read `m_closing` from a destroyed object.
    if (!failure && !self) failure = QStringLiteral("the install page was closed");
    if (!failure && m_closing) failure = QStringLiteral("the install window was closed");
    if (!failure) {
        // The page's fields are read here, which the checks above allow. A close that comes during
        // this call does not undo a successful installation; it is only acted on further down.
        const auto installed = co_await core.installInstallMe(installOptionsText(), m_path);
        if (!alive) co_return;
        if (!installed) failure = installed.error().message;
    }
    if (failure) {
        // The servers the device had before stay its servers.
        if (earlier) {
            const auto restored = co_await restoreEnterpriseOptions(core, std::move(*earlier));
            if (!alive) co_return;
            if (!restored) qCWarning(lcInstall).noquote() << "the earlier enterprise options were not restored:" << restored.error();
        }
        // Logged before the page is checked, so that the reason is kept even when no page is left
        // to show it.
        qCWarning(lcInstall).noquote() << "install failed:" << *failure;
    }
    if (!self) co_return;
    // Cleared only after the restore, so a close in the meantime cannot end the window with the
    // options half changed.
    m_installing = false;
    // A close that came meanwhile waited for the options to settle.
    if (m_closing) {
        co_await endWindow();
        co_return;
    }
    // After a success the bar keeps running and the buttons stay disabled; only a failure gives
    // the page back for another try.
    if (!failure) co_return;
    m_buttonsEnabled = true;
    m_progress = false;
    rebuildLater();
    _showEnterpriseConfigError(*failure);
}

// Only the first close counts; repeated ones return at once. While an installation runs, this
// merely leaves the mark, and `install()` ends the window when it is done.
QCoro::Task<> InstallPageBody::onWindowClose() {
    if (m_closing) co_return;
    m_closing = true;
    if (m_installing) co_return;
    co_await endWindow();
}

QCoro::Task<> InstallPageBody::endWindow() {
    // Copies: the page may go with the window while these run.
    QPointer<FFI> global = m_deps.global;
    const WindowController window = m_deps.window;
    // Skipped when the bundle is already gone; the window still has to close.
    if (global) co_await global->close();
    qCInfo(lcInstall) << "the global bundle closed: the install window ends";
    // Must come before `close()`: the window is to go for good this time, not to report another
    // close request.
    co_await window.setPreventClose(false);
    co_await window.close();
}

// Wraps the body in a single tab. The controller is registered so that other code can find it by
// type, and the destructor takes it out again.
InstallPage::InstallPage(InstallPageDeps deps, QWidget *parent) : QWidget(parent), m_registry(deps.registry) {
    setObjectName(QStringLiteral("InstallPage"));
    setAutoFillBackground(true);
    m_controller = std::make_shared<DesktopTabController>(DesktopTabType::main, deps.shellCore);
    m_registry.put(m_controller);
    // Both are taken out before `deps` is moved into the body; it must not be read after that.
    StateGlobal &state = deps.state;
    TabWindow &tabWindow = deps.tabWindow;
    auto *body = new InstallPageBody(std::move(deps));
    m_body = body;
    m_controller->add(TabInfo{kInstallKey, kInstallKey, {}, {}, false, {}, {}, makeTabPage(body)});
    auto *column = new QVBoxLayout(this);
    // Keeps the margin between 0 and 16 whole pixels: 20 becomes 16, a negative width 0, and 1.5
    // is cut to 1. Read once, so a later change of the border does not move it.
    const int edge = static_cast<int>(std::clamp(state.windowBorderWidth().value(), 0.0, 16.0));
    column->setContentsMargins(edge, edge, edge, edge);
    m_tabs = new DesktopTab(*m_controller, state, tabWindow, std::nullopt, {}, {}, this);
    column->addWidget(m_tabs);
}

// Removes the registered controller only if it is still this page's own. Another one may have been
// registered under the same type since, and that must stay.
InstallPage::~InstallPage() {
    const auto registered = m_registry.find<DesktopTabController>();
    if (registered && *registered == m_controller.get()) m_registry.remove<DesktopTabController>();
}
