/*
 * Builds the settings tab as a column of cards and carries out what the user picks in them.
 * build() adds the cards in order; the language, Wayland and wallpaper parts first add an empty
 * holder, which a coroutine fills when the core has answered. A choice typically starts a
 * coroutine that writes the option, checks through a QPointer that the tab still exists, and
 * rebuilds the tab so the cards show what is now stored. The two service flags live outside the
 * cards, so a rebuilt service button picks up the state of the one before it. Code after a
 * co_await must assume that the tab, the holder or the dialogs may be gone.
 */
#include "app/desktop/pages/desktop_setting_general.h"

#include "app/common/theme.h"
#include "app/common/views/custom_password.h"
#include "app/common/views/dialog.h"
#include "app/common/views/msg_box.h"
#include "app/common/views/setting_widgets.h"
#include "app/common/views/toast.h"
#include "app/desktop/pages/audio_input_view.h"
#include "app/models/dependency_registry.h"
#include "app/models/options.h"
#include "app/models/toolbar/audio_input.h"
#include "app/utils/alive.h"
#include "app/utils/json_depth.h"
#include "app/utils/ui_timer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include <map>

#include <unistd.h>

namespace {

Q_LOGGING_CATEGORY(lcGeneralTab, "app.settings.general")

using Json = nlohmann::json;

// One name for two things: the key of the shared flag in the registry and the option read when
// there is no shared flag.
const QString kStopService = QStringLiteral("stop-service");
// Key of a shared text in the registry, not of a stored option; the stored mode is under
// "user-experience-mode".
const QString kUserExperienceModeState = QStringLiteral("user-experience-mode-state");
// Used both to ask whether the folder is fixed and to write it, so the two cannot drift apart.
const QString kVideoSaveDirectory = QStringLiteral("video-save-directory");
// Counted from the moment the start or stop call returns, not from the click.
constexpr int kServiceButtonPauseMs = 1000;
constexpr int kTestSeconds = 5;
constexpr int kTickMs = 1000;
constexpr int kComboIndent = 15;
constexpr int kChangeGap = 5;
const QString kWriteTestText = QStringLiteral("Velto recording directory write test");
const QString kBlockedTitle = QStringLiteral("녹화 저장 위치를 사용할 수 없습니다");
const QString kBlockedText = QStringLiteral("선택한 폴더에 녹화 파일을 저장할 수 없습니다.");
const QString kBlockedHint = QStringLiteral(
    "Windows 보안의 “제어된 폴더 액세스”가 차단했을 수 있습니다. 다른 폴더(예: 다운로드\\Velto)를 선택하거나 Windows 보안에서 Velto를 "
    "허용해 주세요.");

// The strings are taken by value because a coroutine keeps its parameters across a suspension,
// while a reference to a caller's temporary would dangle. A failed write is logged and not passed
// on, so callers continue in the same way after either outcome.
QCoro::Task<> writeLocal(bridge::HarbinetImpl *core, QString key, QString value) {
    const auto written = co_await core->mainSetLocalOption(key, value);
    if (!written) qCWarning(lcGeneralTab).noquote() << "writing" << key << "failed:" << written.error().toString();
}

// The returned holder has no parent yet; the layout it is later added to takes it over, and the
// child belongs to the holder from here on. The stretch of 1 lets the child fill the width right
// of the indent.
QWidget *indented(QWidget *child, int left = kComboIndent) {
    auto *holder = new QWidget;
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(left, 0, 0, 0);
    row->addWidget(child, 1);
    return holder;
}

// A card's place, filled once the core answers; empty until then and on a failure.
QWidget *pendingHolder(const char *name) {
    auto *holder = new QWidget;
    holder->setObjectName(QLatin1String(name));
    auto *column = new QVBoxLayout(holder);
    // Without margins a holder that is never filled has no height of its own.
    column->setContentsMargins(0, 0, 0, 0);
    return holder;
}

// Asking for a note at the end of a connection needs an account: switched on while
// logged out, it first asks for a login and stores nothing unless that succeeds.
QCoro::Task<> askForNote(SettingsServices services, QString key, bool value) {
    // Switching off skips the login, and so does a window that supplies no userName function. With
    // a userName but no loginDialog the login counts as failed, and nothing is stored.
    if (value && services.userName && services.userName().isEmpty()) {
        // The window, its helpers with it, may end while the login dialog is open.
        const Alive alive(services.helpers);
        const bool loggedIn = services.loginDialog ? co_await services.loginDialog() : false;
        if (!loggedIn || !alive) co_return;
    }
    // Reached without a suspension when no login was needed; after a login, the check above has
    // made sure that the helpers still exist.
    const auto written = co_await services.helpers->mainSetLocalBoolOption(key, value);
    if (!written) qCWarning(lcGeneralTab).noquote() << "writing" << key << "failed:" << written.error().message;
}

}  // namespace

// The label is translated once, here, and kept, because redraw() replaces the button's text with
// the countdown and needs the label again afterwards. Without a timer source m_timer stays null,
// which is why its uses in press() and the destructor test it.
_CountDownButton::_CountDownButton(const SettingsServices &services, const QString &label, int seconds,
                                   std::function<void()> onPressed, QWidget *parent)
    : QPushButton(parent), m_label(services.tr(label)), m_seconds(seconds), m_onPressed(std::move(onPressed)),
      m_timer(services.timers ? services.timers->make() : nullptr) {
    connect(this, &QPushButton::clicked, this, &_CountDownButton::press);
    redraw();
}

_CountDownButton::~_CountDownButton() {
    // The tick callback holds a bare pointer to this button, so it must not fire once the button
    // is being destroyed.
    if (m_timer) m_timer->stop();
}

// Runs the action first and then enters the counting state, so the action itself still sees
// counting() as false. Presses during a count are ignored.
void _CountDownButton::press() {
    if (m_counting) return;
    if (m_onPressed) m_onPressed();
    m_counting = true;
    m_left = m_seconds;
    if (m_timer) m_timer->start(kTickMs, true, [this] { tick(); });
    redraw();
}

// With m_seconds at 5 the press shows "5 s", ticks one to five show 4, 3, 2, 1 and 0, and the
// sixth finds m_left at 0 and ends the count. At one tick per 1000 ms the button is therefore
// blocked for about six seconds, not five. The timer goes on ticking until it is stopped here, and
// m_timer needs no test because a tick can come only from it.
void _CountDownButton::tick() {
    if (m_left > 0) {
        --m_left;
    } else {
        m_counting = false;
        m_timer->stop();
    }
    redraw();
}

void _CountDownButton::redraw() {
    setEnabled(!m_counting);
    setText(m_counting ? QString::number(m_left) + QStringLiteral(" s") : m_label);
}

// Tries a real write instead of reading permission bits, since a folder can look writable and
// still refuse new files. A missing path, or one that names a file, fails before anything is
// created. The process id and the time in the file name keep two attempts apart.
bool _isRecordingDirectoryWritable(const QString &path, qint64 processId, qint64 nowMicros) {
    if (!QFileInfo(path).isDir()) return false;
    const QString name = path + QStringLiteral("/.velto-recording-write-test-") + QString::number(processId) + QLatin1Char('-') +
                         QString::number(nowMicros) + QStringLiteral(".tmp");
    QFile file(name);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (written) {
        const QByteArray text = kWriteTestText.toUtf8();
        // Each step can fail by itself: write() may take fewer bytes than given, flush() hands
        // Qt's buffer to the system, and fsync() makes the system report errors it would otherwise
        // hold back. The order matters, as fsync() sees only what was already flushed, and the
        // handle is valid only before close().
        written = file.write(text) == text.size() && file.flush() && ::fsync(file.handle()) == 0;
        file.close();
        // Closing can still bring up an error, so it counts as a failed write too.
        written = written && file.error() == QFileDevice::NoError;
    }
    // A failed delete is ignored either way.
    if (QFile::exists(name)) QFile::remove(name);
    return written;
}

// m_serviceStopped must be set before buildNow(), because service() reads it and connects to it
// without a null test. With a registry the flag is shared with other holders; without one, or when
// the registry gives none, the tab makes its own from the stored option, and that one has no other
// writer in this tab.
_General::_General(const SettingsServices &services, QWidget *parent) : SettingsTab(services, parent) {
    setObjectName(QStringLiteral("general"));
    // The home page keeps the shared flag in step with "stop-service".
    if (services.registry) m_serviceStopped = services.registry->share<ReactiveBool>(kStopService);
    if (!m_serviceStopped) m_serviceStopped = std::make_shared<ReactiveBool>(services.helpers->mainGetBoolOptionSync(kStopService));
    buildNow();
}

// Cards appear in the order they are added. An outgoing-only client gets no service and no audio
// card; if the core cannot answer, it is treated as not outgoing-only and both are shown.
// hwcodec() may return null, which must not reach the layout.
void _General::build(QVBoxLayout *column) {
    const SettingsServices &s = services();
    const bool outgoingOnly = s.core->isOutgoingOnly().value_or(false);
    if (!outgoingOnly) column->addWidget(service());
    column->addWidget(theme());
    column->addWidget(userExperience());
    column->addWidget(language());
    if (QWidget *codec = hwcodec()) column->addWidget(codec);
    if (!outgoingOnly) column->addWidget(audio());
    column->addWidget(record());
    column->addWidget(wayland());
    column->addWidget(other());
}

// Text and enabled state come from two flags: m_serviceStopped chooses "Start" or "Stop", and
// m_serviceEnabled blocks the button while a press is being handled. Both flags outlive the
// button, so the button follows them instead of holding a state of its own.
QWidget *_General::service() {
    const SettingsServices &s = services();
    auto *button = new QPushButton;
    button->setObjectName(QStringLiteral("serviceButton"));
    const QPointer<QPushButton> shown(button);
    const auto redraw = [this, shown] {
        if (!shown) return;
        shown->setText(services().tr(m_serviceStopped->value() ? QStringLiteral("Start") : QStringLiteral("Stop")));
        shown->setEnabled(m_serviceEnabled.value());
    };
    redraw();
    // The button is the context of both connections, so Qt drops them when the button is deleted.
    // The flags stay, and would otherwise gather one more stale connection with each rebuild.
    connect(m_serviceStopped.get(), &ReactiveBase::changed, button, redraw);
    connect(&m_serviceEnabled, &ReactiveBase::changed, button, redraw);
    const QPointer<_General> self(this);
    connect(button, &QPushButton::clicked, button, [self] {
        // The flag is tested again here so that a click arriving before the button was redrawn as
        // disabled cannot start a second call.
        if (self && self->m_serviceEnabled.value()) QCoro::connect(self->pressService(), self.data(), [] {});
    });
    QFrame *card = _Card(s, QStringLiteral("Service"), {button});
    card->setObjectName(QStringLiteral("serviceCard"));
    return card;
}

// Passes the current stopped state on: true asks for a start, false for a stop. It does not change
// m_serviceStopped itself; the caption turns when that flag is changed elsewhere. The button stays
// blocked for the whole call and the pause after it.
QCoro::Task<> _General::pressService() {
    const QPointer<_General> self(this);
    m_serviceEnabled.setValue(false);
    co_await services().helpers->start_service(m_serviceStopped->value());
    if (!self) co_return;
    UiTimers *timers = services().timers;
    // Without timers the pause is skipped and the button is enabled again at once. A delay that
    // reports false ends the handler before the flag is touched.
    if (timers && !co_await delay(*timers, kServiceButtonPauseMs)) co_return;
    if (self) m_serviceEnabled.setValue(true);
}

QWidget *_General::theme() {
    const SettingsServices &s = services();
    const QString stored = s.core->mainGetLocalOption(QStringLiteral("theme")).value_or(QString());
    // An empty, unknown or unreadable value is shown as "light", so one radio is selected in each
    // case.
    const QString current = stored == QLatin1String("dark") || stored == QLatin1String("system") ? stored : QStringLiteral("light");
    const QPointer<_General> self(this);
    // Stays empty when the option is fixed, so the radios get no handler that could start a
    // change.
    std::function<void(const QString &)> onChanged;
    if (!s.helpers->isOptionFixed(QStringLiteral("theme")))
        onChanged = [self](const QString &mode) {
            if (self) QCoro::connect(self->chooseTheme(mode), self.data(), [] {});
        };
    QList<QWidget *> rows;
    for (const auto &[label, value] : {std::pair{"Light", "light"}, std::pair{"Dark", "dark"}, std::pair{"Follow System", "system"}}) {
        auto *radio = new _Radio(s.ui(), current, QLatin1String(label), onChanged, QLatin1String(value));
        radio->setObjectName(QStringLiteral("theme.") + QLatin1String(value));
        rows << radio;
    }
    return _Card(s, QStringLiteral("Theme"), rows);
}

// Maps an unknown mode to "light" as theme() does, so the value passed on is one the card can
// show. When the window supplies changeDarkMode it takes over completely and nothing is written
// here; otherwise the choice is just stored.
QCoro::Task<> _General::chooseTheme(QString mode) {
    const QPointer<_General> self(this);
    const QString known = mode == QLatin1String("dark") || mode == QLatin1String("system") ? mode : QStringLiteral("light");
    if (services().changeDarkMode) co_await services().changeDarkMode(known);
    else co_await writeLocal(services().core, QStringLiteral("theme"), known);
    if (self) rebuild();
}

QWidget *_General::userExperience() {
    const SettingsServices &s = services();
    const QString stored = s.core->mainGetLocalOption(QStringLiteral("user-experience-mode")).value_or(QString());
    // Just "agent" is recognised; an empty or unreadable value counts as "legacy", the same
    // mapping chooseUserExperience() applies before it writes.
    const QString current = stored == QLatin1String("agent") ? stored : QStringLiteral("legacy");
    const QPointer<_General> self(this);
    std::function<void(const QString &)> onChanged;
    if (!s.helpers->isOptionFixed(QStringLiteral("user-experience-mode")))
        onChanged = [self](const QString &mode) {
            if (self) QCoro::connect(self->chooseUserExperience(mode), self.data(), [] {});
        };
    auto *legacy = new _Radio(s.ui(), current, QStringLiteral("레거시 모드"), onChanged, QStringLiteral("legacy"));
    legacy->setObjectName(QStringLiteral("userExperience.legacy"));
    auto *agent = new _Radio(s.ui(), current, QStringLiteral("상담원 모드"), onChanged, QStringLiteral("agent"));
    agent->setObjectName(QStringLiteral("userExperience.agent"));
    return _Card(s, QStringLiteral("사용자경험"), {legacy, agent});
}

// Stores the mode first and then marks the prompt as completed. If the tab goes between the two
// writes, the mode is kept and the prompt is left unmarked. Listeners of the shared text hear of
// the mode after both writes have returned.
QCoro::Task<> _General::chooseUserExperience(QString mode) {
    const QPointer<_General> self(this);
    const QString normalized = mode == QLatin1String("agent") ? mode : QStringLiteral("legacy");
    bridge::HarbinetImpl *core = services().core;
    co_await writeLocal(core, QStringLiteral("user-experience-mode"), normalized);
    if (!self) co_return;
    co_await writeLocal(core, QStringLiteral("user-experience-prompt-completed"), QStringLiteral("1"));
    if (!self) co_return;
    // Both the registry and the shared text may be missing; the stored option is then the sole
    // record of the choice.
    if (services().registry)
        if (const auto state = services().registry->share<ReactiveText>(kUserExperienceModeState)) state->setValue(normalized);
    rebuild();
    // The whole window follows the new mode, once this handler is done.
    if (const auto reload = services().reloadCurrentWindow) QMetaObject::invokeMethod(qApp, reload, Qt::QueuedConnection);
}

QWidget *_General::language() {
    QWidget *holder = pendingHolder("languageCard");
    // QCoro starts a task at once, so the coroutine runs up to its first real suspension inside
    // this call. The holder must therefore already have its layout, since the card may be added
    // before this method returns.
    QCoro::connect(fillLanguage(holder), holder, [] {});
    return holder;
}

// Waits for the core's list of languages and puts the card into the holder. The tab and the holder
// are checked separately, because the holder can end while the tab lives on. On a failure or an
// unusable answer the holder stays empty and no card is shown.
QCoro::Task<> _General::fillLanguage(QPointer<QWidget> holder) {
    const QPointer<_General> self(this);
    const auto answer = co_await services().core->mainGetLangs();
    if (!self || !holder) co_return;
    if (!answer) {
        qCDebug(lcGeneralTab).noquote() << "main_get_langs failed:" << answer.error().toString();
        co_return;
    }
    // A broken text comes back as a discarded value, not as an exception, so it has to be tested
    // for before use.
    const Json pairs = parseBoundedJsonOrDiscarded<Json>(answer->toStdString());
    if (pairs.is_discarded() || !pairs.is_array()) {
        qCDebug(lcGeneralTab) << "the languages are not a JSON list";
        co_return;
    }
    const SettingsServices &s = services();
    // A repeated code keeps its first place and takes the later name.
    QStringList codes;
    std::map<QString, QString> names;
    // Entries that are not an array starting with two strings are skipped and the others kept. For
    // the pairs (en, A), (ko, B), (en, C) the loop leaves the codes en, ko and the names C, B. The
    // list is needed beside the map because a std::map is sorted by key and would lose the core's
    // order.
    for (const Json &pair : pairs) {
        if (!pair.is_array() || pair.size() < 2 || !pair[0].is_string() || !pair[1].is_string()) continue;
        const QString code = QString::fromStdString(pair[0].get<std::string>());
        if (!names.contains(code)) codes << code;
        names[code] = QString::fromStdString(pair[1].get<std::string>());
    }
    const QString fallback = s.helpers->defaultOptionLang();
    // The two lists run in parallel: position i in values is the caption for position i in keys,
    // so they must grow together. The default comes first.
    QStringList keys{fallback}, values{s.tr(QStringLiteral("Default"))};
    for (const QString &code : codes) {
        keys << code;
        values << names[code];
    }
    const QString stored = s.core->mainGetLocalOption(QStringLiteral("lang")).value_or(QString());
    const QPointer<_General> me(this);
    // A stored code that the core does not list, or an empty one, selects the default entry, so
    // the box starts with a key it contains.
    auto *combo = new ComboBox(keys, values, keys.contains(stored) ? stored : fallback,
                               [me](const QString &lang) {
                                   if (me) QCoro::connect(me->chooseLanguage(lang), me.data(), [] {});
                               },
                               !s.helpers->isOptionFixed(QStringLiteral("lang")));
    combo->setObjectName(QStringLiteral("language"));
    holder->layout()->addWidget(_Card(s, QStringLiteral("Language"), {indented(combo)}));
}

// The order is store, reload, then tell the core. What is needed after the reload is copied out
// first, because this tab may no longer exist by then and services() must not be called on it.
QCoro::Task<> _General::chooseLanguage(QString lang) {
    const QPointer<_General> self(this);
    bridge::HarbinetImpl *core = services().core;
    const auto reloadAll = services().reloadAllWindows;
    co_await writeLocal(core, QStringLiteral("lang"), lang);
    if (!self) co_return;
    // The reload builds the window anew, this tab with it; the window's own objects stay.
    const QPointer<OverlayDialogManager> window = services().dialogs;
    // Calling through the local copy keeps the function object alive while its task is suspended,
    // even if the services it came from are destroyed. After this line the window's dialog
    // manager, not the tab, tells whether to go on.
    if (reloadAll) co_await reloadAll();
    if (!window) co_return;
    const auto changed = co_await core->mainChangeLanguage(lang);
    if (!changed) qCWarning(lcGeneralTab).noquote() << "main_change_language failed:" << changed.error().toString();
}

// Returns null when the core reports neither hardware codecs nor video memory support, and a
// failed question counts as no. build() then leaves the card out.
QWidget *_General::hwcodec() {
    const SettingsServices &s = services();
    if (!s.core->mainHasHwcodec().value_or(false) && !s.core->mainHasVram().value_or(false)) return nullptr;
    bridge::HarbinetImpl *core = s.core;
    auto *box = new _OptionCheckBox(s, QStringLiteral("Enable hardware codec"), QStringLiteral("enable-hwcodec"),
                                    {.update = [core](bool fresh) {
                                         // The check is started just when the callback gets true;
                                         // its result is not waited for. The lambda holds the core
                                         // and not the tab, so it does not depend on the tab's
                                         // lifetime.
                                         if (!fresh) return;
                                         auto checking = core->mainCheckHwcodec();
                                         Q_UNUSED(checking);
                                     }});
    return _Card(s, QStringLiteral("Hardware Codec"), {box});
}

// The view asks the core for devices on its own schedule and calls back here to have the card
// drawn. The callbacks hold a QPointer because such an answer can arrive late: a vanished tab then
// yields untranslated text or no card.
QWidget *_General::audio() {
    const QPointer<_General> me(this);
    // Asked between the core's answers, when the tab may have gone.
    const AudioInput::Translate translate = [me](const QString &text) { return me ? me->services().ui().translated(text) : text; };
    auto build = [me](const QStringList &devices, const QString &current, AudioInputView::SetDevice setDevice, QWidget *) -> QWidget * {
        if (!me) return nullptr;
        // The device names serve as keys and captions alike, so what the user sees is what
        // setDevice receives.
        auto *combo = new ComboBox(devices, devices, current, [me, setDevice](const QString &device) {
            if (me) QCoro::connect(me->chooseAudio(setDevice, device), me.data(), [] {});
        });
        combo->setObjectName(QStringLiteral("audioInput"));
        return _Card(me->services(), QStringLiteral("Audio Input Device"), {indented(combo)});
    };
    auto *view = new AudioInputView(*services().core, translate, std::move(build), {});
    view->setObjectName(QStringLiteral("audioCard"));
    return view;
}

// setDevice is taken by value so the function object stays in this coroutine's frame until its
// task ends, even if the view that supplied it is gone. The rebuild then creates a new view, which
// asks for the devices again.
QCoro::Task<> _General::chooseAudio(AudioInputView::SetDevice setDevice, QString device) {
    const QPointer<_General> self(this);
    co_await setDevice(std::move(device));
    if (self) rebuild();
}

// Sets isServer after the caller's options arrive, so a box made here is a local one whatever the
// caller passed; the getter, setter and update callbacks are kept as given.
QWidget *_General::localBox(const QString &label, const QString &key, OptionCheckBoxOptions options) {
    options.isServer = false;
    return new _OptionCheckBox(services(), label, key, std::move(options));
}

// An outgoing-only client gets no switch for incoming recording, and an incoming-only one gets
// neither outgoing recording nor the question for details. The folder row is added in both cases.
QWidget *_General::record() {
    const SettingsServices &s = services();
    const bool outgoingOnly = s.core->isOutgoingOnly().value_or(false);
    const bool incomingOnly = s.core->isIncomingOnly().value_or(false);
    QList<QWidget *> rows;
    if (!outgoingOnly)
        rows << new _OptionCheckBox(s, QStringLiteral("Automatically record incoming sessions"), QStringLiteral("allow-auto-record-incoming"));
    if (!incomingOnly) {
        rows << localBox(QStringLiteral("Automatically record outgoing sessions"), QStringLiteral("allow-auto-record-outgoing"));
        rows << localBox(QStringLiteral("Ask for work details when recording ends"), QStringLiteral("recording-note-on-end"));
    }
    const QString folder = s.core->mainVideoSaveDirectory().value_or(QString());
    // The empty string needs its own test, as a core that could not answer also ends up here as an
    // empty folder. Only an existing directory becomes a link and is offered as the start of the
    // folder picker.
    const bool exists = !folder.isEmpty() && QFileInfo(folder).isDir();
    auto *location = new QWidget;
    location->setObjectName(QStringLiteral("recordingLocation"));
    auto *row = new QHBoxLayout(location);
    row->setContentsMargins(kComboIndent, 0, 0, 0);
    row->setSpacing(kChangeGap);
    row->addWidget(new QLabel(s.tr(QStringLiteral("Controller recording location")) + QStringLiteral(":")));
    auto *path = new QLabel(folder.toHtmlEscaped());
    path->setObjectName(QStringLiteral("recordingFolder"));
    path->setWordWrap(true);
    if (exists) {
        // The path is escaped because this label is read as rich text, where a folder name with an
        // ampersand or an angle bracket would be taken for markup. The link target is a fixed
        // word; the click handler opens the captured path and ignores it.
        path->setText(QStringLiteral("<a href=\"folder\"><u>%1</u></a>").arg(folder.toHtmlEscaped()));
        path->setTextFormat(Qt::RichText);
        const auto open = s.openFolder;
        connect(path, &QLabel::linkActivated, path, [open, folder] {
            if (open) open(folder);
        });
    } else {
        // Plain text shows the path literally, so here it must not be escaped.
        path->setTextFormat(Qt::PlainText);
        path->setText(folder);
    }
    row->addWidget(path, 1);
    const QPointer<_General> self(this);
    std::function<void()> change;
    if (!s.helpers->isOptionFixed(kVideoSaveDirectory))
        change = [self, folder, exists] {
            if (self) self->changeRecordingFolder(folder, exists);
        };
    QPushButton *button = _Button(s, QStringLiteral("Change"), change);
    button->setObjectName(QStringLiteral("changeRecordingFolder"));
    row->addWidget(button);
    rows << location;
    QFrame *card = _Card(s, QStringLiteral("Recording"), rows);
    card->setObjectName(QStringLiteral("recordingCard"));
    return card;
}

// Starts the picker in the current folder if that exists, and otherwise passes an empty path. A
// cancelled or empty pick changes nothing.
void _General::changeRecordingFolder(QString current, bool exists) {
    const auto pick = services().pickFolder;
    if (!pick) return;
    const QPointer<_General> self(this);
    pick(exists ? current : QString(), [self](std::optional<QString> picked) {
        // A pick that ends after the tab went stores nothing.
        if (!self || !picked || picked->isEmpty()) return;
        QCoro::connect(self->takeRecordingFolder(*picked), self.data(), [] {});
    });
}

QCoro::Task<> _General::takeRecordingFolder(QString picked) {
    const QPointer<_General> self(this);
    // Tested before the write, so a refused folder leaves the stored one as it was. The clock
    // gives milliseconds and the test wants microseconds: 1234 ms becomes 1234000, which makes the
    // last three digits always zero.
    const bool writable =
        _isRecordingDirectoryWritable(picked, QCoreApplication::applicationPid(), QDateTime::currentMSecsSinceEpoch() * 1000);
    if (!writable) {
        showRecordingDirectoryBlockedDialog(picked);
        co_return;
    }
    co_await writeLocal(services().core, kVideoSaveDirectory, picked);
    if (!self) co_return;
    showToast(services().ui(), kRecordingChanged);
    rebuild();
}

// Does nothing without a dialog manager. The path is shown as plain text and can be selected for
// copying. Button, submit and cancel share one action that closes without a result, since there is
// nothing to decide.
void _General::showRecordingDirectoryBlockedDialog(const QString &path) {
    const QPointer<OverlayDialogManager> dialogs = services().dialogs;
    if (!dialogs) return;
    dialogs->show([dialogs, path](OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) {
        const WindowUi &ui = dialogs->ui();
        auto *text = new QLabel(kBlockedText + QStringLiteral("\n\n") + path + QStringLiteral("\n\n") + kBlockedHint);
        text->setObjectName(QStringLiteral("blockedText"));
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto *title = new QLabel(kBlockedTitle);
        const auto ok = [close] { close(std::nullopt); };
        QPushButton *button = dialogButton(ui, QStringLiteral("확인"), ok);
        button->setObjectName(QStringLiteral("ok"));
        auto *dialog = new CustomAlertDialog({.title = title, .content = text, .actions = {button}, .onSubmit = ok, .onCancel = ok});
        dialog->setObjectName(QStringLiteral("recordingDirectoryBlockedDialog"));
        return dialog;
    });
}

QWidget *_General::wayland() {
    QWidget *holder = pendingHolder("waylandCard");
    QCoro::connect(fillWayland(holder), holder, [] {});
    return holder;
}

// The card exists just while the core holds a restore token: on an error or an empty token the
// holder stays empty. The token itself is not kept or shown; it merely decides whether there is
// something to clear.
QCoro::Task<> _General::fillWayland(QPointer<QWidget> holder) {
    const QPointer<_General> self(this);
    const auto token = co_await services().core->mainHandleWaylandScreencastRestoreToken(QStringLiteral("get"));
    if (!token) qCWarning(lcGeneralTab).noquote() << "reading the Wayland screen selection failed:" << token.error().toString();
    if (!self || !holder || !token || token->isEmpty()) co_return;
    const SettingsServices &s = services();
    const QPointer<_General> me(this);
    // Red at three quarters opacity: 0.75 of 255 is 191, or bf in hex, so name() gives #bfff0000
    // with alpha first, the order Qt style sheets read for eight digits.
    QColor error(Qt::red);
    error.setAlphaF(0.75);
    QPushButton *button = _Button(
        s, QStringLiteral("Clear Wayland screen selection"),
        [me] {
            if (!me) return;
            const QPointer<OverlayDialogManager> dialogs = me->services().dialogs;
            if (!dialogs) return;
            msgBoxCommon(
                *dialogs, QStringLiteral("Confirmation"),
                [dialogs] {
                    auto *text = new QLabel(dialogs->ui().translated(QStringLiteral("confirm_clear_Wayland_screen_selection_tip")));
                    text->setWordWrap(true);
                    return text;
                },
                [dialogs, me](OverlayDialogManager::Close) -> QList<QWidget *> {
                    const WindowUi &ui = dialogs->ui();
                    // OK does not close the dialog by itself; clearWayland() does so once the core
                    // has answered, while Cancel closes it directly.
                    QPushButton *ok = dialogButton(ui, QStringLiteral("OK"), [me] {
                        if (me) QCoro::connect(me->clearWayland(), me.data(), [] {});
                    });
                    ok->setObjectName(QStringLiteral("ok"));
                    return {ok, dialogButton(ui, QStringLiteral("Cancel"), [dialogs] {
                                if (dialogs) dialogs->dismissAll();
                            }, {.isOutline = true})};
                });
        },
        {.style = QStringLiteral("background: %1;").arg(error.name(QColor::HexArgb)), .tip = QStringLiteral("clear_Wayland_screen_selection_tip")});
    button->setObjectName(QStringLiteral("clearWayland"));
    holder->layout()->addWidget(_Card(s, QStringLiteral("Wayland"), {button}));
}

// Success is an empty answer. A non-empty one is the core's error text, and a call that failed
// altogether supplies its own. After a success the rebuild asks for the token again, and the card
// is left out if none remains.
QCoro::Task<> _General::clearWayland() {
    const QPointer<_General> self(this);
    const QPointer<OverlayDialogManager> dialogs = services().dialogs;
    const auto answer = co_await services().core->mainHandleWaylandScreencastRestoreToken(QStringLiteral("clear"));
    if (!self || !dialogs) co_return;
    // The confirmation has to go before an error box is opened, because dismissAll() afterwards
    // would take the error box with it.
    dialogs->dismissAll();
    const QString failure = answer ? *answer : answer.error().toString();
    if (!failure.isEmpty()) {
        msgBox(QUuid(), QStringLiteral("custom-nocancel"), QStringLiteral("Error"), failure, QString(), *dialogs);
        co_return;
    }
    rebuild();
}

// Rows depend on the kind of client: an incoming-only one loses the switches for tabs, rendering,
// updates and hole punching, an outgoing-only one the wallpaper row. A question the core cannot
// answer counts as no, so the account row stays visible in that case.
QWidget *_General::other() {
    const SettingsServices &s = services();
    const bool outgoingOnly = s.core->isOutgoingOnly().value_or(false);
    const bool incomingOnly = s.core->isIncomingOnly().value_or(false);
    QList<QWidget *> rows;
    if (!incomingOnly) rows << localBox(QStringLiteral("Confirm before closing multiple tabs"), QStringLiteral("enable-confirm-closing-tabs"));
    rows << new _OptionCheckBox(s, QStringLiteral("Adaptive bitrate"), QStringLiteral("enable-abr"));
    if (!outgoingOnly) rows << wallpaper();
    if (!incomingOnly) {
        rows << localBox(QStringLiteral("Open connection in new tab"), QStringLiteral("enable-open-new-connections-in-tabs"));
        bridge::HarbinetImpl *core = s.core;
        // Reads its state through the core's own getter instead of the plain option, and writes
        // "Y" or "N" as text. The setter returns the task of writeLocal(), which owns its
        // arguments, so nothing in the lambda is needed while the write is under way.
        QWidget *texture = localBox(QStringLiteral("Use texture rendering"), QStringLiteral("use-texture-render"),
                                    {.optGetter = [core] { return core->mainGetUseTextureRender().value_or(false); },
                                     .optSetter = [core](QString key, bool value) {
                                         return writeLocal(core, key, value ? QStringLiteral("Y") : QStringLiteral("N"));
                                     }});
        texture->setToolTip(s.tr(QStringLiteral("texture_render_tip")));
        rows << texture;
        if (!s.helpers->isCustomClient())
            rows << localBox(QStringLiteral("Check for software update on startup"), QStringLiteral("enable-check-update"));
        rows << localBox(QStringLiteral("Enable UDP hole punching"), QStringLiteral("enable-udp-punch"));
        rows << localBox(QStringLiteral("Enable IPv6 P2P connection"), QStringLiteral("enable-ipv6-punch"));
    }
    if (s.core->mainShowOption().value_or(false))
        rows << new _OptionCheckBox(s, QStringLiteral("Allow linux headless"), QStringLiteral("allow-linux-headless"));
    if (!s.core->isDisableAccount().value_or(false)) {
        // s refers to services held by the tab, and the login dialog may outlast it. The setter
        // therefore carries a copy and passes another into askForNote().
        const SettingsServices copy = s;
        rows << localBox(QStringLiteral("note-at-conn-end-tip"), QStringLiteral("allow-ask-for-note"),
                         {.optSetter = [copy](QString key, bool value) { return askForNote(copy, std::move(key), value); }});
    }
    QFrame *card = _Card(s, QStringLiteral("Other"), rows);
    card->setObjectName(QStringLiteral("otherCard"));
    return card;
}

QWidget *_General::wallpaper() {
    QWidget *holder = pendingHolder("wallpaperRow");
    QCoro::connect(fillWallpaper(holder), holder, [] {});
    return holder;
}

// Adds the row when the core says the wallpaper can be removed; a failed question or a no leaves
// the holder empty.
QCoro::Task<> _General::fillWallpaper(QPointer<QWidget> holder) {
    const QPointer<_General> self(this);
    const auto supported = co_await services().core->mainSupportRemoveWallpaper();
    if (!supported) qCWarning(lcGeneralTab).noquote() << "asking whether the wallpaper can be removed failed:" << supported.error().toString();
    if (!self || !holder || !supported || !*supported) co_return;
    const SettingsServices &s = services();
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    const QPointer<_General> me(this);
    // Changing the box rebuilds the tab, because the Test button beside it is decided while the
    // row is built and would otherwise not appear or vanish.
    layout->addWidget(new _OptionCheckBox(s, QStringLiteral("Remove wallpaper during incoming sessions"), QStringLiteral("allow-remove-wallpaper"),
                                          {.update = [me](bool) {
                                               if (me) me->rebuild();
                                           }}),
                      1);
    if (s.helpers->mainGetBoolOptionSync(QStringLiteral("allow-remove-wallpaper"))) {
        bridge::HarbinetImpl *core = s.core;
        // Starts the test without waiting for its result; the five-second count runs independently
        // of it. The action holds the core and not the tab.
        auto *test = new _CountDownButton(s, QStringLiteral("Test"), kTestSeconds, [core] {
            auto testing = core->mainTestWallpaper();
            Q_UNUSED(testing);
        });
        test->setObjectName(QStringLiteral("testWallpaper"));
        layout->addWidget(test);
    }
    holder->layout()->addWidget(row);
}
