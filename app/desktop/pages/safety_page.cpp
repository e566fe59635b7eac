/*
 * Shows the registered remote users as chips in one card and lets the user add or remove them.
 * Adding is a chain of coroutines: the form's input goes to registerFromDialog, which verifies the
 * account (with a second-factor code when asked), checks the device limit, registers the device
 * with the server and stores the user last. Removing saves the shortened list first and tells the
 * server afterwards. A successful save replaces the list and its revision with the store's reply.
 * The page can be destroyed while a coroutine waits, so code that touches its members after a
 * co_await tests a QPointer first.
 */
#include "app/desktop/pages/safety_page.h"

#include "app/account/account_address.h"
#include "app/account/remote_user_verification.h"
#include "app/common/views/code_fields.h"
#include "app/common/dialogs/end_of_connection_dialogs.h"
#include "app/common/views/dialog.h"
#include "app/common/theme.h"
#include "app/common/views/toast.h"
#include "app/desktop/pages/desktop_setting_controls.h"
#include "app/desktop/pages/wrap_layout.h"
#include "app/utils/json_depth.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(lcSafety, "app.settings.safety")

using Json = nlohmann::json;

// Left margin of the chip row inside its card; the card's own padding comes on top of it.
constexpr int kCardIndent = 10;
constexpr int kChipSpacing = 8;
// Counted in QString units. The message shown for a shorter password spells out the same number,
// so the two change together.
constexpr int kMinConnectionPassword = 4;
const QString kUsersGet = QStringLiteral("credential-users:get");
// The JSON text of the request follows the last colon directly, as saveRegisteredUsers builds it.
const QString kUsersSet = QStringLiteral("credential-users:set:");
// Shared by the limit check and the registration, which both stop when the core gives no ID.
const QString kNoDeviceId = QStringLiteral("기기 ID를 가져올 수 없습니다.");

// Reads a field leniently: a missing key or a null gives an empty string, a string is taken as it
// is, and another type is written as JSON, so the number 12 becomes "12". Callers use the empty
// result to fall back to another key or text.
QString textOf(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    return QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump());
}

// Strict where textOf is lenient: just a JSON boolean true counts. The string "true", the number 1
// and a missing key all give false, so an odd reply is taken as no success.
bool isTrue(const Json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

constexpr int kIconSize = 16;
const QColor kRemoveColor(0xD3, 0x2F, 0x2F);

QIcon personIcon() { return QIcon(QStringLiteral(":/assets/peers/person.svg")); }

// The person with a plus at its lower right.
QIcon personAddIcon() {
    // A null pixmap cannot be painted on, so when the icon yields none a transparent square takes
    // its place and the plus is still drawn.
    QPixmap pixmap = personIcon().pixmap(QSize(kIconSize, kIconSize));
    if (pixmap.isNull()) {
        pixmap = QPixmap(kIconSize, kIconSize);
        pixmap.fill(Qt::transparent);
    }
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Clear mode erases the lower right quarter, from 8 to 15 on both axes, so the plus does not
    // run into the figure. SourceOver must be set again afterwards, or the lines would erase too
    // instead of drawing.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillRect(QRect(kIconSize / 2, kIconSize / 2, kIconSize / 2, kIconSize / 2), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setPen(QPen(QColor::fromRgba(MyTheme::kAccent), 2));
    // With a size of 16 the middle is 12: the upright runs from y 9 to 15 at x 12 and the bar from
    // x 9 to 15 at y 12, which centres the plus in the cleared quarter.
    const int middle = kIconSize * 3 / 4;
    painter.drawLine(middle, kIconSize / 2 + 1, middle, kIconSize - 1);
    painter.drawLine(kIconSize / 2 + 1, middle, kIconSize - 1, middle);
    // Ends painting before the pixmap is copied into the icon; a pixmap should not be copied while
    // a painter is active on it.
    painter.end();
    return QIcon(pixmap);
}

// A card as the other cards of the Security tab are: at most 540 wide, the title in 20 px.
QWidget *card(const QString &title, QWidget *content, const char *name) {
    // Created without a parent: the layout the caller adds the card to takes it over, and the
    // content in turn becomes a child of the card through addWidget.
    auto *frame = new QFrame;
    frame->setObjectName(QLatin1String(name));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setMaximumWidth(kCardMaxWidth);
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    auto *heading = new QLabel(title, frame);
    heading->setObjectName(QStringLiteral("cardTitle"));
    QFont font = heading->font();
    font.setPixelSize(kCardTitlePx);
    heading->setFont(font);
    column->addWidget(heading);
    column->addWidget(content);
    return frame;
}

}  // namespace

// Decodes all or nothing: one entry that is not an object, or one value that is not a string,
// rejects the whole list, so a caller never gets a list with users left out. An empty array is a
// valid empty list, and an entry without an id is accepted; the chips and the removal handle that
// case.
std::expected<QList<RegisteredUser>, QString> decodeRegisteredUsers(const QString &text) {
    const Json list = parseBoundedJsonOrDiscarded<Json>(text.toStdString());
    if (list.is_discarded() || !list.is_array()) return std::unexpected(QStringLiteral("the list is not a JSON array"));
    QList<RegisteredUser> users;
    for (const Json &entry : list) {
        if (!entry.is_object()) return std::unexpected(QStringLiteral("an entry is not an object"));
        RegisteredUser user;
        for (const auto &[key, value] : entry.items()) {
            // A number is refused here rather than converted: {"id": 7} fails where {"id": "7"}
            // passes.
            if (!value.is_string()) return std::unexpected(QStringLiteral("a value is not a text"));
            user.insert(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
        }
        users.append(user);
    }
    return users;
}

namespace {

// The inverse of decodeRegisteredUsers. It writes every key of a user, not just the ones this page
// sets, so other keys read from the store survive a save.
Json usersJson(const QList<RegisteredUser> &users) {
    Json list = Json::array();
    for (const RegisteredUser &user : users) {
        Json entry = Json::object();
        for (auto it = user.cbegin(); it != user.cend(); ++it) entry[it.key().toStdString()] = it.value().toStdString();
        list.push_back(std::move(entry));
    }
    return list;
}

// The second-factor dialog of a remote user: its state, and its check of a code.
struct AuthCodeState {
    std::optional<QString> error;
    bool busy = false;
    bool closed = false;
    QPointer<Dialog2FaField> field;
    OverlayDialogManager::Close close;
    std::function<void()> refresh;
};

// Sends the typed code and either closes the dialog with the reply or shows the error and leaves
// the dialog open for another try. Parameters are taken by value, as the coroutine goes on after
// the caller's own variables are gone.
QCoro::Task<> checkAuthCode(std::shared_ptr<AuthCodeState> s, AccountNetwork *net, QString base, QString key, QString user) {
    // The field's ready callback and the Verify button both lead here; the busy flag lets just one
    // check run at a time.
    if (s->busy || !s->field) co_return;
    s->busy = true;
    s->error.reset();
    // Shows the busy state before the wait starts: the old error goes, the bar appears and both
    // buttons are disabled.
    s->refresh();
    const QString code = s->field->text().trimmed();
    RemoteUserVerificationClient client(*net, base);
    const Json result = co_await client.verifySecondFactor(code, key, user);
    // The dialog may have ended during the wait. Its refresh function is empty then, and calling
    // an empty std::function throws.
    if (s->closed) co_return;
    if (isTrue(result, "success")) {
        // Set before closing, so that a cancel triggered by the close finds the dialog already
        // closed and does nothing.
        s->closed = true;
        // The reply travels through the dialog's result as JSON text, and
        // showRemoteUserAuthCodeDialog parses it back.
        s->close(QVariant(QString::fromStdString(result.dump())));
        co_return;
    }
    const QString text = textOf(result, "message");
    s->error = text.isEmpty() ? QStringLiteral("인증에 실패했습니다.") : text;
    // Busy is cleared before the refresh, which otherwise would leave the bar visible and both
    // buttons disabled.
    s->busy = false;
    s->refresh();
}

}  // namespace

// Builds "label: target" for one method. For example {"type": "SMS", "masked": "***12"} gives
// "휴대전화: ***12": the type is compared in lower case, and the target is the first of "target",
// "masked" and "value" that is not empty. An unknown type keeps its own spelling as the label, and
// without a target the label stands alone.
QString formatRemoteAuthMethod(const Json &method) {
    const QString type = textOf(method, "type");
    const QString lower = type.toLower();
    QString label = type;
    if (lower == QLatin1String("email")) label = QStringLiteral("이메일");
    else if (lower == QLatin1String("phone") || lower == QLatin1String("sms")) label = QStringLiteral("휴대전화");
    else if (lower == QLatin1String("alimtalk") || lower == QLatin1String("kakao") || lower.contains(QLatin1String("alim")) ||
             lower.contains(QLatin1String("kakao")))
        label = QStringLiteral("알림톡");
    else if (lower.isEmpty()) label = QStringLiteral("인증");
    QString target = textOf(method, "target");
    if (target.isEmpty()) target = textOf(method, "masked");
    if (target.isEmpty()) target = textOf(method, "value");
    return target.isEmpty() ? label : label + QStringLiteral(": ") + target;
}

// What the registration dialog and the coroutine started from it share. The widgets belong to the
// dialog and can vanish while a registration waits, hence the QPointers. `busy` admits one
// registration at a time; `closed` and `close` together make sure the dialog is closed at most
// once from here.
struct SafetyPage::RegisterForm {
    QPointer<QLineEdit> alias, userId, password, connectionPassword;
    QPointer<QLabel> userIdError, passwordError, connectionError;
    QPointer<QPushButton> confirm;
    QPointer<QProgressBar> busyCircle;
    bool busy = false;
    bool closed = false;
    OverlayDialogManager::Close close;
};

// A null list is replaced by a new empty one, so the rest of the page need not test for it.
SafetyPage::SafetyPage(SafetyServices services, std::shared_ptr<RegisteredUsers> users, QWidget *parent)
    : QWidget(parent), m_services(std::move(services)), m_list(users ? std::move(users) : std::make_shared<RegisteredUsers>()),
      m_users(m_list->users), m_revision(m_list->revision) {
    setObjectName(QStringLiteral("SafetyPage"));
    auto *column = new QVBoxLayout(this);
    m_chips = new QWidget(this);
    m_chips->setObjectName(QStringLiteral("remoteDeviceRegistration"));
    // The layout has to be installed before rebuildCard runs, because that method fills whatever
    // layout m_chips has.
    auto *row = new WrapLayout(m_chips, kChipSpacing);
    row->setContentsMargins(kCardIndent, 0, 0, 0);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(card(QStringLiteral("원격기기 등록"), m_chips, "remoteDeviceCard"));
    rebuildCard();
}

void SafetyPage::toast(const QString &text) const {
    // Without a dialog manager there is no window to show the text in, and the message is dropped.
    if (m_services.dialogs) showToast(m_services.dialogs->ui(), text);
}

// Reads the stored list when no value is given and writes it otherwise. Both kinds of reply have
// the same form, an object with the strings "revision" and "value", so one path checks them. The
// value is itself JSON text, returned undecoded. Each failure comes back as text for the log.
QCoro::Task<std::expected<QString, QString>> SafetyPage::registeredUsersRequest(std::optional<QString> value) {
    const QPointer<SafetyPage> self(this);
    const QString command = value ? kUsersSet + *value : kUsersGet;
    const auto reply = co_await m_services.core->mainGetCommon(command);
    // Tested before anything else, since the revision below is a member of the page.
    if (!self) co_return std::unexpected(QStringLiteral("the page closed"));
    if (!reply) co_return std::unexpected(reply.error().toString());
    const Json object = parseBoundedJsonOrDiscarded<Json>(reply->toStdString());
    if (object.is_discarded() || !object.is_object()) co_return std::unexpected(QStringLiteral("the store's reply is not an object"));
    // The presence of the key is enough to fail, whatever its type: a string is passed on as it
    // is, anything else as JSON text.
    if (const auto error = object.find("error"); error != object.end())
        co_return std::unexpected(error->is_string() ? QString::fromStdString(error->get<std::string>()) : QString::fromStdString(error->dump()));
    const auto revision = object.find("revision");
    const auto stored = object.find("value");
    if (revision == object.end() || !revision->is_string() || stored == object.end() || !stored->is_string())
        co_return std::unexpected(QStringLiteral("the store's reply has no revision and value"));
    // Taken over only after the whole reply has passed the checks, so a malformed reply leaves the
    // known revision as it was. The next save sends this value along.
    m_revision = QString::fromStdString(revision->get<std::string>());
    co_return QString::fromStdString(stored->get<std::string>());
}

// Sends the whole list, not just the change, together with the revision last received. On success
// m_users becomes the list the store returned, not the one sent. On failure it logs, shows a toast
// and leaves m_users alone; undoing the edit is up to the caller, which made it.
QCoro::Task<bool> SafetyPage::saveRegisteredUsers() {
    const QPointer<SafetyPage> self(this);
    const Json request{{"revision", m_revision.toStdString()}, {"users", usersJson(m_users)}};
    const auto value = co_await registeredUsersRequest(QString::fromStdString(request.dump()));
    if (!self) co_return false;
    // Starts as a failure holding the request's error. When the request succeeded, the empty error
    // is only a placeholder that the decoding result replaces on the next line.
    std::expected<QList<RegisteredUser>, QString> users = std::unexpected(value ? QString() : value.error());
    if (value) users = decodeRegisteredUsers(*value);
    if (!users) {
        qCWarning(lcSafety).noquote() << "_saveRegisteredUsers failed: " + users.error();
        toast(kSaveFailed);
        co_return false;
    }
    m_users = std::move(*users);
    co_return true;
}

// Edits the list in memory first, then saves it, and puts the old list back if the save fails. The
// id decides between update and insert, so registering the same user twice changes the name and
// password of the existing entry and adds no second chip.
QCoro::Task<bool> SafetyPage::addOrUpdateRemoteUser(QString id, QString name, QString connectionPassword) {
    const QPointer<SafetyPage> self(this);
    // A cheap copy: Qt shares the data until m_users is changed, and the change then leaves this
    // copy as it was.
    const QList<RegisteredUser> kept = m_users;
    const auto existing = std::ranges::find_if(m_users, [&](const RegisteredUser &u) { return u.value(QStringLiteral("id")) == id; });
    if (existing != m_users.end()) {
        // Only these two keys are overwritten; whatever else the entry holds stays.
        existing->insert(QStringLiteral("name"), name);
        existing->insert(QStringLiteral("connectionPassword"), connectionPassword);
    } else {
        RegisteredUser added;
        added.insert(QStringLiteral("id"), id);
        added.insert(QStringLiteral("name"), name);
        added.insert(QStringLiteral("connectionPassword"), connectionPassword);
        m_users.append(added);
    }
    const bool saved = co_await saveRegisteredUsers();
    if (!self) co_return false;
    if (!saved) m_users = kept;
    co_return saved;
}

// Returns whether the user is gone from the stored list. The server is told afterwards, and its
// answer is only logged, so a server that cannot be reached does not bring the chip back.
QCoro::Task<bool> SafetyPage::removeRemoteUser(QString id, std::optional<int> index) {
    const QPointer<SafetyPage> self(this);
    const QList<RegisteredUser> kept = m_users;
    if (id.isEmpty() && index) {
        // An entry without id is matched by its place: the empty id would match every
        // such entry.
        if (*index >= 0 && *index < m_users.size() && m_users[*index].value(QStringLiteral("id")).isEmpty()) m_users.removeAt(*index);
    } else {
        // Takes out every entry with this id, so duplicates go together.
        m_users.removeIf([&](const RegisteredUser &u) { return u.value(QStringLiteral("id")) == id; });
    }
    const bool saved = co_await saveRegisteredUsers();
    if (!self) co_return false;
    if (!saved) {
        // Puts back what was taken out, so the list in memory still agrees with the chips, which
        // are not rebuilt after a failure.
        m_users = kept;
        co_return false;
    }
    const auto myId = co_await m_services.core->mainGetMyId();
    // True although the page is gone: the removal has already been saved by now.
    if (!self) co_return true;
    const QString deviceId = myId.value_or(QString());
    // The server call needs both ids, so an entry without an id is removed from the list alone.
    if (!deviceId.isEmpty() && !id.isEmpty()) {
        const DeviceRegisterResponse reply = co_await m_services.devices->unregisterDeviceSimple(defaultAccountAddress(), deviceId, id);
        if (reply.success)
            qCDebug(lcSafety).noquote() << "_removeRemoteUser: Device unregistered from server - userId=" + id + ", deviceId=" + deviceId;
        else
            qCDebug(lcSafety).noquote() << "_removeRemoteUser: Server unregister failed - " + reply.message;
    }
    co_return true;
}

// Gives the configured server, or the default address when the core fails or returns an empty one.
// No member is used after the wait, so no check for a closed page is needed.
QCoro::Task<QString> SafetyPage::baseAddress(bool forceHttps) {
    const auto server = co_await m_services.core->mainGetApiServer();
    QString base = server.value_or(QString());
    if (base.isEmpty()) base = defaultAccountAddress();
    if (forceHttps && base.startsWith(QLatin1String("http://"))) base.replace(0, 7, QStringLiteral("https://"));
    co_return base;
}

// Returns a reply object in every case: failures are built in the same form, so the caller only
// looks at "success" and "message". When a second factor is required, the dialog's reply replaces
// the first one entirely, and the user's name is later read from that.
QCoro::Task<Json> SafetyPage::verifyRemoteUserForRegistration(QString userId, QString password) {
    const QPointer<SafetyPage> self(this);
    // This request carries the account password, so https is asked for here; the device requests
    // use the address as configured.
    const QString base = co_await baseAddress(true);
    if (!self) co_return verificationFailure(QStringLiteral("원격자 계정 확인 중 오류가 발생했습니다."));
    const auto myId = co_await m_services.core->mainGetMyId();
    if (!self) co_return verificationFailure(QStringLiteral("원격자 계정 확인 중 오류가 발생했습니다."));
    const QString hostName = m_services.hostName ? m_services.hostName() : QString();
    // Kept in the coroutine's frame, so it stays alive across the co_await that uses it.
    RemoteUserVerificationClient client(*m_services.net, base);
    Json result = co_await client.verify(hostName, password, myId.value_or(QString()), userId);
    if (!self) co_return verificationFailure(QStringLiteral("원격자 계정 확인 중 오류가 발생했습니다."));
    // Without a second factor the first reply is final, whether it is a success or a refusal.
    if (!isTrue(result, "tfa_required")) co_return result;
    const Json methods = result.value("tfa_methods", Json::array());
    auto answer = co_await showRemoteUserAuthCodeDialog(textOf(result, "tfa_message"), methods, textOf(result, "tfa_key"), userId, base);
    // No answer covers a cancelled dialog as well as one that could not be shown.
    if (!answer) co_return verificationFailure(QStringLiteral("인증이 취소되었습니다."));
    co_return *answer;
}

// Runs the second-factor dialog to its end and returns the reply of the check that succeeded, or
// nothing. Failed codes never reach the caller, as checkAuthCode shows them inside the dialog.
QCoro::Task<std::optional<Json>> SafetyPage::showRemoteUserAuthCodeDialog(QString message, Json methods, QString tfaKey, QString userId,
                                                                          QString base) {
    // With no manager, or with the page hidden, no dialog opens, and the caller treats this as a
    // cancelled verification.
    if (!m_services.dialogs || !isVisible()) co_return std::nullopt;
    auto s = std::make_shared<AuthCodeState>();
    QStringList labels;
    for (const Json &method : methods) labels.append(formatRemoteAuthMethod(method));
    // Copied out of the page so that the builder and its callbacks capture these pointers and not
    // `this`; they then do not depend on the page being alive.
    AccountNetwork *net = m_services.net;
    OverlayDialogManager *dialogs = m_services.dialogs;
    DialogFuture shown = dialogs->show(
        [s, message, labels, net, base, tfaKey, userId, dialogs](OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) {
            const WindowUi &ui = dialogs->ui();
            s->close = close;
            auto *content = new QWidget;
            auto *column = new QVBoxLayout(content);
            column->setContentsMargins(0, 0, 0, 0);
            if (!message.isEmpty()) {
                auto *text = new QLabel(message);
                // The message comes from the reply, so it is shown literally and not interpreted
                // as rich text.
                text->setTextFormat(Qt::PlainText);
                text->setWordWrap(true);
                column->addWidget(text);
            }
            if (!labels.isEmpty()) {
                auto *list = new QLabel(labels.join(QStringLiteral(" / ")));
                list->setObjectName(QStringLiteral("methods"));
                list->setTextFormat(Qt::PlainText);
                list->setStyleSheet(QStringLiteral("color: grey; font-size: 12px;"));
                column->addWidget(list);
            }
            // One path for the ready callback and the Verify button; an incomplete code is ignored
            // here, however it was submitted.
            const auto submit = [s, net, base, tfaKey, userId, dialogs] {
                if (s->field && s->field->isReady()) QCoro::connect(checkAuthCode(s, net, base, tfaKey, userId), dialogs, [] {});
            };
            auto *field = new Dialog2FaField(ui, {}, {.readyCallback = submit});
            field->setObjectName(QStringLiteral("code"));
            // Set before the first refresh, which returns at once while there is no field.
            s->field = field;
            column->addWidget(field);
            auto *progress = new QProgressBar;
            // An equal minimum and maximum turn the bar into Qt's moving busy indicator.
            progress->setRange(0, 0);
            progress->setTextVisible(false);
            progress->setFixedHeight(3);
            column->addWidget(progress);
            // Refused while a check runs, so that the check's result decides whether the dialog
            // closes or stays. It serves the Cancel button and the dialog's own cancel action.
            const auto cancel = [s] {
                if (s->busy || s->closed) return;
                s->closed = true;
                s->close(std::nullopt);
            };
            QPushButton *cancelButton = dialogButton(ui, QStringLiteral("Cancel"), cancel, {.isOutline = true});
            QPushButton *verify = dialogButton(ui, QStringLiteral("Verify"), submit);
            verify->setObjectName(QStringLiteral("verify"));
            // The single place that turns the state into what is seen; whoever changes the state
            // calls it afterwards. It captures plain widget pointers, so the test of the field
            // comes first and nothing is touched once the widgets are deleted.
            s->refresh = [s, progress, verify, cancelButton] {
                if (!s->field) return;
                s->field->setErrorText(s->error);
                progress->setVisible(s->busy);
                verify->setEnabled(s->field->isReady() && !s->busy);
                cancelButton->setEnabled(!s->busy);
            };
            // An edit removes the error of the previous attempt and re-evaluates whether Verify
            // can be pressed.
            QObject::connect(field, &DialogVerificationCodeField::changed, verify, [s] {
                s->error.reset();
                s->refresh();
            });
            // Gives the widgets their first state: the busy bar is hidden and Verify stays
            // disabled until the code is complete.
            s->refresh();
            auto *title = new QLabel(QStringLiteral("원격자 등록 인증"));
            auto *dialog = new CustomAlertDialog({.title = title, .content = content, .actions = {cancelButton, verify}, .onCancel = cancel});
            dialog->setObjectName(QStringLiteral("remoteUserAuthCodeDialog"));
            return dialog;
        });
    const DialogOutcome outcome = co_await shown;
    // Set first, so a check still waiting stops when it resumes. Clearing the functions then frees
    // the state: `refresh` captures the shared pointer to the very object that stores it, which
    // would otherwise keep it alive for good.
    s->closed = true;
    s->close = {};
    s->refresh = {};
    // A cancel closes without a value and ends here; only the success path of checkAuthCode
    // supplies one.
    if (!outcome || !*outcome || !(*outcome)->isValid()) co_return std::nullopt;
    const Json result = parseBoundedJsonOrDiscarded<Json>((*outcome)->toString().toStdString());
    if (result.is_discarded()) co_return std::nullopt;
    co_return result;
}

// Tells the user the device limit is reached and returns when the dialog is closed, so the calling
// step goes on only then. Figures absent from the reply are left out of the text.
QCoro::Task<> SafetyPage::showDeviceRegisterLimitDialog(DeviceRegisterResponse reply) {
    if (!m_services.dialogs || !isVisible()) co_return;
    std::optional<qint64> remaining = reply.remaining;
    // The reply's own figure comes first; otherwise it is derived from the other two. With a limit
    // of 3 and 5 in use the difference is -2, which the next line raises to 0.
    if (!remaining && reply.limit && reply.used) remaining = *reply.limit - *reply.used;
    if (remaining && *remaining < 0) remaining = 0;
    OverlayDialogManager *dialogs = m_services.dialogs;
    DialogFuture shown = dialogs->show([reply, remaining, dialogs](OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) {
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        const auto line = [column](const QString &text) {
            auto *label = new QLabel(text);
            label->setTextFormat(Qt::PlainText);
            column->addWidget(label);
        };
        line(QStringLiteral("기기 등록 제한을 초과했습니다."));
        if (reply.limit) line(QStringLiteral("등록 가능: %1대").arg(*reply.limit));
        if (reply.used) line(QStringLiteral("현재 등록: %1대").arg(*reply.used));
        if (remaining) line(QStringLiteral("추가 등록 가능: %1대").arg(*remaining));
        column->addSpacing(12);
        line(QStringLiteral("더 이상 기기를 등록할 수 없습니다."));
        auto *title = new QWidget;
        auto *row = new QHBoxLayout(title);
        auto *icon = new QLabel;
        icon->setPixmap(title->style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(24, 24));
        row->addWidget(icon);
        row->addWidget(new QLabel(QStringLiteral("기기 등록 제한")));
        // The button and the dialog's submit and cancel actions all do the same: there is nothing
        // to choose.
        const auto ok = [close] { close(std::nullopt); };
        auto *button = new QPushButton(QStringLiteral("확인"));
        button->setObjectName(QStringLiteral("ok"));
        QObject::connect(button, &QPushButton::clicked, button, ok);
        auto *dialog = new CustomAlertDialog({.title = title, .content = content, .actions = {button}, .onSubmit = ok, .onCancel = ok});
        dialog->setObjectName(QStringLiteral("deviceRegisterLimitDialog"));
        Q_UNUSED(dialogs);
        return dialog;
    });
    co_await shown;
}

// Asks the server before registering whether this device may be added for the user. Each refusal
// is explained to the user here, by a toast or the limit dialog, so the caller just stops on
// false.
QCoro::Task<bool> SafetyPage::canRegisterDeviceForRemoteUser(QString userId) {
    const QPointer<SafetyPage> self(this);
    const QString base = co_await baseAddress(false);
    if (!self) co_return false;
    const auto myId = co_await m_services.core->mainGetMyId();
    if (!self) co_return false;
    const QString deviceId = myId.value_or(QString());
    if (deviceId.isEmpty()) {
        qCDebug(lcSafety) << "_canRegisterDeviceForRemoteUser: Missing remoteId";
        toast(kNoDeviceId);
        co_return false;
    }
    const DeviceRegisterResponse check = co_await m_services.devices->checkRegisterLimit(base, deviceId, userId, QString(), true);
    if (!self) co_return false;
    // These three texts serve the log line only; the decision below uses the optional values
    // themselves.
    const QString canRegister = check.canRegister ? QString::fromLatin1(*check.canRegister ? "true" : "false") : QStringLiteral("null");
    const QString limit = check.limit ? QString::number(*check.limit) : QStringLiteral("null");
    const QString used = check.used ? QString::number(*check.used) : QStringLiteral("null");
    qCDebug(lcSafety).noquote() << "_canRegisterDeviceForRemoteUser: userId=" + userId + ", deviceId=" + deviceId +
                                       ", can_register=" + canRegister + ", limit=" + limit + ", used=" + used;
    // A device the server already knows for this request is let through whatever the counts say.
    // Comparing the optional with true also makes an absent value count as no.
    if (check.existingDevice == true) co_return true;
    // When both counts are known they decide alone: 2 of 3 passes, 3 of 3 does not, even if
    // canRegister is true. When one is missing, canRegister has to be present and true.
    if (check.limit && check.used) {
        if (*check.used < *check.limit) co_return true;
    } else if (check.canRegister == true) {
        co_return true;
    }
    if (check.isLimitExceeded()) co_await showDeviceRegisterLimitDialog(check);
    else toast(check.userMessage());
    co_return false;
}

// The step after canRegisterDeviceForRemoteUser. The server can still refuse, for instance when
// the limit was reached in between, so the limit is handled here again. As there, the user has
// been told the reason when this returns false.
QCoro::Task<bool> SafetyPage::registerDeviceToServer(QString userId, QString alias) {
    const QPointer<SafetyPage> self(this);
    const QString base = co_await baseAddress(false);
    if (!self) co_return false;
    const auto myId = co_await m_services.core->mainGetMyId();
    if (!self) co_return false;
    const QString deviceId = myId.value_or(QString());
    if (deviceId.isEmpty()) {
        qCDebug(lcSafety) << "_registerDeviceToServer: Missing remoteId";
        toast(kNoDeviceId);
        co_return false;
    }
    qCDebug(lcSafety).noquote() << "_registerDeviceToServer: Registering device - apiServer=" + base + ", deviceId=" + deviceId +
                                       ", alias=" + alias + ", userId=" + userId;
    const QString hostName = m_services.hostName ? m_services.hostName() : QString();
    const DeviceRegisterResponse reply = co_await m_services.devices->registerDeviceSimple(alias, base, hostName, deviceId, userId);
    if (!self) co_return false;
    if (reply.success) {
        qCDebug(lcSafety) << "_registerDeviceToServer: Device registered successfully";
        co_return true;
    }
    qCDebug(lcSafety).noquote() << "_registerDeviceToServer: Device registration failed - " + reply.message;
    if (reply.isLimitExceeded()) co_await showDeviceRegisterLimitDialog(reply);
    else toast(reply.userMessage());
    co_return false;
}

// The form and its dialog hold each other until the dialog ends.
QCoro::Task<> SafetyPage::forgetWhenClosed(DialogFuture shown, std::shared_ptr<RegisterForm> form) {
    // Resumes however the dialog ended. A registration still running then sees `closed` and does
    // not try to close the dialog again.
    co_await shown;
    form->closed = true;
    form->close = {};
}

// Opens the form and returns at once. The input is handled by registerFromDialog when the confirm
// button is clicked, and forgetWhenClosed tidies up when the dialog ends.
void SafetyPage::showRemoteUserLoginDialog() {
    if (!m_services.dialogs) return;
    auto form = std::make_shared<RegisterForm>();
    const QPointer<SafetyPage> self(this);
    OverlayDialogManager *dialogs = m_services.dialogs;
    DialogFuture shown = dialogs->show([self, form](OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) {
        form->close = close;
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        // Adds one labelled input to the column. Passing a null `error` leaves out the error line,
        // as for the optional alias; otherwise a hidden red label is made and handed back through
        // the pointer. Its object name is the field's name plus "Error", such as "userIdError".
        const auto field = [column](const QString &label, const QString &note, bool hidden, const char *name, QPointer<QLabel> *error) {
            column->addWidget(new QLabel(label));
            auto *edit = new QLineEdit;
            edit->setObjectName(QLatin1String(name));
            if (hidden) edit->setEchoMode(QLineEdit::Password);
            column->addWidget(edit);
            if (error) {
                auto *text = new QLabel;
                text->setObjectName(QLatin1String(name) + QStringLiteral("Error"));
                text->setStyleSheet(QStringLiteral("color: #E53935;"));
                text->hide();
                column->addWidget(text);
                *error = text;
            }
            if (!note.isEmpty()) {
                auto *hint = new QLabel(note);
                hint->setStyleSheet(QStringLiteral("color: grey; font-size: 12px;"));
                column->addWidget(hint);
            }
            return edit;
        };
        form->alias = field(QStringLiteral("별칭"), QStringLiteral("표시될 이름 (선택사항)"), false, "alias", nullptr);
        form->userId = field(QStringLiteral("아이디"), {}, false, "userId", &form->userIdError);
        form->password = field(QStringLiteral("암호"), {}, true, "password", &form->passwordError);
        auto *divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        column->addWidget(divider);
        column->addWidget(new QLabel(QStringLiteral("이 기기 연결용 암호")));
        form->connectionPassword = field(QStringLiteral("연결 암호"), QStringLiteral("원격자가 이 기기에 연결할 때 사용할 암호"), true,
                                         "connectionPassword", &form->connectionError);
        // Works during a registration too: the dialog closes, while the running coroutine goes on
        // and later finds the form closed.
        const auto cancel = [form] {
            if (form->closed) return;
            form->closed = true;
            form->close(std::nullopt);
        };
        // The dialog can outlast the page, so the page is tested on each click before its method
        // is called.
        const auto submit = [self, form] {
            if (self) QCoro::connect(self->registerFromDialog(form), self.data(), [] {});
        };
        auto *confirm = new QPushButton(QStringLiteral("확인 후 등록"));
        confirm->setObjectName(QStringLiteral("register"));
        QObject::connect(confirm, &QPushButton::clicked, confirm, submit);
        form->confirm = confirm;
        auto *busy = new QProgressBar;
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setFixedSize(24, 4);
        busy->hide();
        form->busyCircle = busy;
        auto *cancelButton = new QPushButton(QStringLiteral("취소"));
        cancelButton->setObjectName(QStringLiteral("cancel"));
        QObject::connect(cancelButton, &QPushButton::clicked, cancelButton, cancel);
        auto *title = new QWidget;
        auto *row = new QHBoxLayout(title);
        auto *icon = new QLabel;
        icon->setPixmap(title->style()->standardIcon(QStyle::SP_FileDialogNewFolder).pixmap(24, 24));
        row->addWidget(icon);
        row->addWidget(new QLabel(QStringLiteral("원격자 등록")));
        auto *dialog = new CustomAlertDialog({.title = title, .content = content, .actions = {cancelButton, busy, confirm}, .onCancel = cancel});
        dialog->setObjectName(QStringLiteral("remoteUserLoginDialog"));
        return dialog;
    });
    // Takes over the future and shares the form, so the clean-up runs without this method having
    // to wait.
    QCoro::connect(forgetWhenClosed(std::move(shown), form), this, [] {});
}

// Checks the input, then runs the steps in a fixed order: verify the account, check the limit,
// register with the server, save the user. A step that fails ends the run with the form still open
// for another try, if the user has not closed it. The failing step shows the message, except for
// the verification, whose message is shown here.
QCoro::Task<> SafetyPage::registerFromDialog(std::shared_ptr<RegisterForm> form) {
    // Stops a second click during a run and a click that arrives after the dialog or its widgets
    // are gone.
    if (form->busy || form->closed || !form->userId || !form->password || !form->connectionPassword || !form->alias) co_return;
    const auto setError = [](QPointer<QLabel> &label, const QString &text) {
        if (!label) return;
        label->setText(text);
        label->setVisible(!text.isEmpty());
    };
    // The id and the alias lose spaces at their ends; both passwords are taken exactly as typed,
    // since a space may belong to them.
    const QString userId = form->userId->text().trimmed();
    const QString password = form->password->text();
    const QString connectionPassword = form->connectionPassword->text();
    const QString alias = form->alias->text().trimmed();
    QString userIdError = userId.isEmpty() ? QStringLiteral("아이디를 입력하세요") : QString();
    QString passwordError = password.isEmpty() ? QStringLiteral("암호를 입력하세요") : QString();
    QString connectionError;
    // Empty and too short get different messages: "abc" has 3 characters and is refused, "abcd"
    // passes.
    if (connectionPassword.isEmpty()) connectionError = QStringLiteral("연결 암호를 입력하세요");
    else if (connectionPassword.size() < kMinConnectionPassword) connectionError = QStringLiteral("연결 암호는 4자 이상이어야 합니다");
    // All three are set on each attempt, so every problem shows at once and an empty text hides
    // the message of an earlier attempt.
    setError(form->userIdError, userIdError);
    setError(form->passwordError, passwordError);
    setError(form->connectionError, connectionError);
    if (!userIdError.isEmpty() || !passwordError.isEmpty() || !connectionError.isEmpty()) co_return;

    const QPointer<SafetyPage> self(this);
    // Swaps the confirm button for the busy bar and back. Each exit below that leaves the page
    // alive has to call it with false, or the form would refuse every further click.
    const auto setBusy = [form](bool busy) {
        form->busy = busy;
        if (form->confirm) form->confirm->setVisible(!busy);
        if (form->busyCircle) form->busyCircle->setVisible(busy);
    };
    setBusy(true);
    const Json verified = co_await verifyRemoteUserForRegistration(userId, password);
    if (!self) co_return;
    if (!isTrue(verified, "success")) {
        const QString message = textOf(verified, "message");
        toast(message.isEmpty() ? QStringLiteral("계정 확인에 실패했습니다.") : message);
        setBusy(false);
        co_return;
    }
    const bool allowed = co_await canRegisterDeviceForRemoteUser(userId);
    if (!self) co_return;
    if (!allowed) {
        setBusy(false);
        co_return;
    }
    // The alias wins, then the name from the verification reply, then the id, so the stored name
    // is never empty.
    QString name = alias;
    if (name.isEmpty()) name = textOf(verified, "name");
    if (name.isEmpty()) name = userId;
    const bool registered = co_await registerDeviceToServer(userId, name);
    if (!self) co_return;
    if (!registered) {
        setBusy(false);
        co_return;
    }
    const bool stored = co_await addOrUpdateRemoteUser(userId, name, connectionPassword);
    if (!self) co_return;
    setBusy(false);
    // The toast came from saveRegisteredUsers and the old list is back in place; the form stays
    // open.
    if (!stored) {
        rebuildCard();
        co_return;
    }
    rebuildCard();
    // The user may have closed the dialog during the waits, and `close` is empty then. The flag is
    // set before the call so that a cancel it causes does nothing.
    if (!form->closed && form->close) {
        form->closed = true;
        form->close(std::nullopt);
    }
    toast(name + QStringLiteral(" 등록 완료"));
}

// After a failed removal the list is restored and the chips still match it, so they are rebuilt
// only on success. The index matters just for an entry without an id.
QCoro::Task<> SafetyPage::removeFromChip(QString id, int index) {
    const QPointer<SafetyPage> self(this);
    const bool removed = co_await removeRemoteUser(id, index);
    if (self && removed) rebuildCard();
}

// Builds the whole row anew from m_users: one chip for each user and the add button at the end,
// which is there even when the list is empty. Call it after each change of the list, because the
// chips remember their user's place in it.
void SafetyPage::rebuildCard() {
    QLayout *row = m_chips->layout();
    while (QLayoutItem *item = row->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // The old widget is deleted only when control returns to the event loop; hiding it
            // keeps it from showing among the new chips until then.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands the item to the caller. Deleting it frees the layout's entry, not the
        // widget, which is dealt with above.
        delete item;
    }
    for (int i = 0; i < m_users.size(); ++i) {
        const RegisteredUser &user = m_users[i];
        auto *chip = new QFrame(m_chips);
        chip->setObjectName(QStringLiteral("registeredUserChip"));
        chip->setFrameShape(QFrame::StyledPanel);
        auto *line = new QHBoxLayout(chip);
        line->setContentsMargins(6, 2, 6, 2);
        auto *person = new QLabel(chip);
        person->setPixmap(personIcon().pixmap(QSize(kIconSize, kIconSize)));
        line->addWidget(person);
        const QString id = user.value(QStringLiteral("id"));
        // An entry without an id is shown by its name, so its chip is not blank.
        const QString shown = id.isEmpty() ? user.value(QStringLiteral("name")) : id;
        auto *label = new QLabel(chip);
        label->setObjectName(QStringLiteral("chipText"));
        label->setTextFormat(Qt::PlainText);
        // Cut with an ellipsis at 160 pixels so that a long id does not stretch the row; the
        // tooltip has the full text.
        label->setText(label->fontMetrics().elidedText(shown, Qt::ElideRight, 160));
        label->setToolTip(shown);
        line->addWidget(label);
        auto *remove = new QToolButton(chip);
        remove->setObjectName(QStringLiteral("chipRemove"));
        remove->setText(QStringLiteral("✕"));
        remove->setAutoRaise(true);
        remove->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; font-weight: bold; }").arg(kRemoveColor.name()));
        // The removal rebuilds the row the button stands in: it runs after the click.
        connect(remove, &QToolButton::clicked, this, [this, id, i] {
            QMetaObject::invokeMethod(this, [this, id, i] { QCoro::connect(removeFromChip(id, i), this, [] {}); }, Qt::QueuedConnection);
        });
        line->addWidget(remove);
        row->addWidget(chip);
    }
    auto *add = new QPushButton(personAddIcon(), QStringLiteral("원격자등록"), m_chips);
    add->setObjectName(QStringLiteral("remoteUserRegister"));
    connect(add, &QPushButton::clicked, this, [this] { showRemoteUserLoginDialog(); });
    row->addWidget(add);
}
