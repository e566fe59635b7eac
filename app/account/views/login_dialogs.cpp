/*
 * Runs the account's sign-in dialogs: the password form with its browser sign-in options, the two
 * code dialogs that may follow, the log-out question and the way to the password page. Each
 * dialog's builder, handlers and requests share one state object, LoginState or CodeState.
 * Handlers change that state and call show, which redraws the widgets through refresh. finish
 * closes a dialog once; when its future resolves, the waiting coroutine marks the state closed and
 * calls release to break the reference cycles. Replies that arrive after that are dropped.
 */
#include "app/account/views/login_dialogs.h"

#include "app/common/formatting.h"

#include "app/account/account_address.h"
#include "app/common/views/code_fields.h"
#include "app/common/views/dialog.h"
#include "app/common/views/toast.h"
#include "app/utils/json_depth.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QPainter>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <memory>
#include <vector>

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace {

Q_LOGGING_CATEGORY(lcLogin, "app.account.login")

const QString kPasswordLogin = QStringLiteral("harbinet");
// The time between two questions to the core about a running option sign-in.
constexpr int kPollMs = 1000;
constexpr int kRefocusMs = 100;
constexpr int kLoginContentMinWidth = 400;
constexpr int kCodeContentMaxWidth = 300;
constexpr int kSecondFactorMaxWidth = 320;
constexpr int kLogoutMaxWidth = 500;
constexpr int kLoginButtonWidth = 200;
constexpr int kLoginButtonHeight = 38;
constexpr int kOptionWidth = 200;
constexpr int kOptionHeight = 36;
constexpr int kIconWidth = 20;
constexpr int kCloseIconSize = 25;
constexpr int kMessagePointSize = 14;
constexpr int kWaysPointSize = 12;
constexpr int kSmallPointSize = 10;
constexpr int kOptionAlpha = 0xfe;
constexpr QRgb kErrorColor = 0xFFE04F5F;

// Plain text format keeps messages from a server or the core from being read as markup. The label
// has no parent yet; the layout it is added to gives it one.
QLabel *plainLabel(const QString &text, const char *name) {
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setObjectName(QLatin1String(name));
    return label;
}

QLabel *errorLabel(const char *name) {
    QLabel *label = plainLabel(QString(), name);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(kErrorColor));
    label->setPalette(palette);
    return label;
}

// No error and an empty error look the same: the label is hidden and takes no room.
void showError(QLabel *label, const std::optional<QString> &error) {
    label->setText(error.value_or(QString()));
    label->setVisible(error && !error->isEmpty());
}

QProgressBar *busyBar() {
    auto *bar = new QProgressBar;
    // A range of 0 to 0 is Qt's busy indicator, which moves without showing a share of work done.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumHeight(4);
    bar->setObjectName(QStringLiteral("progress"));
    return bar;
}

// An empty onClose gives a title without a close button, which is how the code dialogs use it.
QWidget *titleRow(const QString &text, std::function<void()> onClose) {
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plainLabel(text, "title"), 1);
    if (onClose) {
        auto *close = new QToolButton;
        close->setObjectName(QStringLiteral("loginClose"));
        close->setText(QStringLiteral("✕"));
        close->setFixedSize(kCloseIconSize, kCloseIconSize);
        close->setAutoRaise(true);
        // White on the red of the hover.
        close->setStyleSheet(QStringLiteral("QToolButton:hover { color: white; background: #E04F5F; border-radius: 4px; }"));
        // The button is also the context object, so the handler and the state it holds go when the
        // button is deleted.
        QObject::connect(close, &QToolButton::clicked, close, std::move(onClose));
        layout->addWidget(close);
    }
    return row;
}

// The text form of a way's target; empty when absent.
QString wayText(const Json &way) {
    // Whatever is not the string "email", a missing or non-text type included, is labelled as a
    // phone: type "sms" with target "010" gives "휴대전화: 010".
    const auto type = way.find("type");
    const bool email = type != way.end() && type->is_string() && type->get<std::string>() == "email";
    const auto target = way.find("target");
    return (email ? QStringLiteral("이메일") : QStringLiteral("휴대전화")) + QStringLiteral(": ") +
           (target == way.end() ? QString() : textForm(*target));
}

// An error of kind other is shown as it came behind a fixed prefix; the text of the remaining
// kinds serves as a key for translation.
QString failureText(const WindowUi &ui, const RequestException &failure) {
    if (failure.kind == RequestException::Kind::other) return QStringLiteral("Unknown Error: ") + failure.error;
    return ui.translated(failure.error);
}

QIcon optionIcon(const QString &name, const std::optional<QString> &svg) {
    QSvgRenderer renderer;
    // The option's own SVG is tried first. If there is none or it does not load, the built-in
    // picture for the name is used.
    if (!svg || !renderer.load(svg->toUtf8())) renderer.load(signInOptionIconPath(name));
    QPixmap pixmap(kIconWidth, kIconWidth);
    // A new pixmap has undefined content, so it is cleared before the icon is drawn over it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return QIcon(pixmap);
}

// A colour of its own for each option name.
QColor nameColor(const QString &name) { return QColor::fromRgba(str2color(name, kOptionAlpha)); }

// One sign-in option button and its run.
struct OptionRun {
    // Identifies the option to the core and is compared with LoginState::activeSignIn to tell
    // which run is active.
    QString name;
    std::optional<QString> icon;
    // Null until startOption has heard back from the core, and null again after release.
    std::unique_ptr<UiTimer> timer;
    // The last messages received. They are shown under the button, and they also tell
    // handleOptionAnswer whether an answer brings anything new.
    QString stateMsg;
    QString failedMsg;
    // Non-empty once this run has dealt with an address, so that later answers do not open the
    // browser again.
    QString openedUrl;
    // True while a question to the core is unanswered; pollOption skips its tick meanwhile.
    bool asking = false;
    // The run outlives its widgets, since a rebuild makes new ones. These pointers turn null when
    // the old widgets are deleted.
    QPointer<QPushButton> button;
    QPointer<QPushButton> cancel;
    QPointer<QLabel> message;

    bool polling() const { return timer && timer->isActive(); }
    // Ends the ticks but keeps the timer object, so it does no harm to call it twice or before a
    // timer exists.
    void stop() {
        if (timer) timer->stop();
    }
};

struct LoginState {
    // Kept here and not just in the fields, so that a rebuilt dialog can be filled with what was
    // already typed.
    QString userName;
    QString password;
    std::optional<QString> userError;
    std::optional<QString> passwordError;
    bool lockout = false;
    // True while a password request runs; it shows the progress bar and bars a second request.
    bool inProgress = false;
    // Empty when nothing runs, kPasswordLogin during a password login, otherwise the name of the
    // running option. refresh derives from it which buttons are enabled.
    QString activeSignIn;
    QList<Json> options;
    // Held by pointer so that the OptionRun addresses captured by handlers and timers stay valid
    // when the vector grows.
    std::vector<std::unique_ptr<OptionRun>> runs;
    bool closed = false;
    OverlayDialogManager::Close close;
    OverlayDialogManager::SetState rebuild;
    std::function<void()> refresh;
    // Focuses the user name once more after the dialog has settled.
    std::unique_ptr<UiTimer> refocus;

    // The first result wins. closed is set before close is called, so a second call, even one made
    // from inside close, returns at once.
    void finish(DialogResult result) {
        if (closed) return;
        closed = true;
        for (auto &run : runs) run->stop();
        if (close) close(std::move(result));
    }
    // Does nothing before the dialog is built or after it has closed, so callers need not check
    // either.
    void show() const {
        if (refresh && !closed) refresh();
    }
    // The dialog's functions hold this state: they go once the dialog ended, or the two
    // would keep each other for ever.
    void release() {
        close = {};
        rebuild = {};
        refresh = {};
        refocus.reset();
        // A run's polling timer holds this state too.
        for (auto &run : runs) run->timer.reset();
    }
    ~LoginState() {
        for (auto &run : runs) run->stop();
    }
};

using LoginStatePtr = std::shared_ptr<LoginState>;

// Sorts a successful reply: a second factor, a token, a request for a code, or something unknown.
// s is null when an option sign-in has already ended its dialog. Errors are only written to the
// state here; passwordLogin shows them after this returns.
QCoro::Task<> handleLoginResponse(LoginContext ctx, LoginResponse response, bool storeTokens, LoginStatePtr s) {
    // This is tested before the type. Without a key there is nothing to verify against, so such a
    // reply goes on to be judged by its type.
    if (response.tfaRequired && !response.tfaKey.value_or(QString()).isEmpty()) {
        if (s) {
            s->activeSignIn.clear();
            // The login dialog ends without a value before the second one opens, so loginDialog
            // returns nothing and does not update the other models. velto2faVerifyDialog does that
            // itself after a success.
            s->finish(std::nullopt);
        }
        co_await velto2faVerifyDialog(ctx, *response.tfaKey, response.tfaMethods.value_or(QList<Json>()),
                                      response.tfaMessage);
        co_return;
    }
    const QString type = response.type.value_or(QString());
    if (type == QLatin1String("access_token")) {
        if (!response.accessToken) co_return;
        // The tokens are applied before the dialog finishes, because loginDialog updates the other
        // models as soon as it has its result.
        co_await ctx.model->applyLoginResponse(response, storeTokens);
        if (s) s->finish(QVariant(true));
        co_return;
    }
    if (type == QLatin1String("email_check")) {
        // A reply without a tfaType is taken as an email check. Any value other than the two known
        // kinds is reported as an error.
        const QString kind = response.tfaType.value_or(QStringLiteral("email_check"));
        if (kind != QLatin1String("email_check") && kind != QLatin1String("tfa_check")) {
            if (s) s->passwordError = QStringLiteral("Failed, bad tfa type from server");
            co_return;
        }
        // The login dialog stays open behind the code dialog, so its progress bar is stopped
        // first. If the user cancels the code, the form is there again.
        if (s) {
            s->inProgress = false;
            s->show();
        }
        const auto verified =
            co_await verificationCodeDialog(ctx, response.user, response.secret, kind == QLatin1String("email_check"));
        // The code dialog has already applied the login. Closing with false still gives
        // loginDialog a value, so it goes on to update the other models; a cancelled code leaves
        // the form open.
        if (verified == true && s) s->finish(QVariant(false));
        co_return;
    }
    if (s) s->passwordError = QStringLiteral("Failed, bad response from server");
}

// Checks the fields, asks the model for the device ids, sends the login and hands a good reply to
// handleLoginResponse. A missing user name is reported before a missing password, and neither
// reaches the server.
QCoro::Task<> passwordLogin(LoginContext ctx, LoginStatePtr s) {
    const WindowUi &ui = ctx.dialogs->ui();
    // The Login button stays enabled during a password login, so this test is what stops a second
    // press from sending a second request.
    if (s->inProgress) co_return;
    if (s->userName.isEmpty()) {
        s->userError = ui.translated(QStringLiteral("Username missed"));
        s->show();
        co_return;
    }
    if (s->password.isEmpty()) {
        s->passwordError = ui.translated(QStringLiteral("Password missed"));
        s->show();
        co_return;
    }
    // With this name active, refresh disables the option buttons until the request is over.
    s->activeSignIn = kPasswordLogin;
    s->inProgress = true;
    s->show();
    const auto [id, uuid] = co_await ctx.model->deviceIds();
    if (!ctx.model) co_return;
    LoginRequest request{.username = s->userName, .password = s->password, .id = id, .uuid = uuid,
                         .type = QStringLiteral("account")};
    const auto response = co_await ctx.model->login(std::move(request));
    // If the user closed the dialog during the request, the reply is dropped here, even a
    // successful one, and its tokens are not applied.
    if (s->closed || !ctx.model || !ctx.dialogs) co_return;
    if (!response) {
        s->passwordError = failureText(ui, response.error());
        // Nothing resets lockout, so once the notice has been shown it stays for the rest of the
        // dialog.
        if (showLockoutNotice(response.error())) s->lockout = true;
    } else {
        co_await handleLoginResponse(ctx, *response, true, s);
    }
    // Reached after a failure and after a handled reply alike. If the reply closed the dialog,
    // show does nothing.
    s->activeSignIn.clear();
    s->inProgress = false;
    s->show();
}

// Takes the body that ends an option sign-in. The reply is parsed first, but the dialog finishes
// with true whether or not that worked.
QCoro::Task<> optionResult(LoginContext ctx, LoginStatePtr s, OptionRun *run, Json body) {
    Q_UNUSED(run);
    const auto response = ctx.model->getLoginResponseFromAuthBody(body);
    // The core has stored the tokens itself, readable reply or not: the sign-in is done.
    s->finish(QVariant(true));
    if (!response) {
        // The body carries the tokens: the log names only its size.
        qCWarning(lcLogin).noquote() << QStringLiteral("Failed to parse oidc login body: \"<%1 characters>\"")
                                            .arg(QString::fromStdString(body.dump()).size());
        co_return;
    }
    // false says that the tokens need no storing, as the core did that. The state is left out
    // because its dialog has finished, but a second factor or code dialog can still follow.
    co_await handleLoginResponse(ctx, *response, false, nullptr);
}

// Applies one polled answer to its run: new messages, an address to open, the final body or a
// failure. Text that is empty or not a JSON object changes nothing.
void handleOptionAnswer(LoginContext ctx, LoginStatePtr s, OptionRun *run, const QString &text) {
    if (text.isEmpty()) return;
    const Json answer = parseBoundedJsonOrDiscarded<Json>(text.toStdString());
    if (!answer.is_object()) return;
    // A missing key and a value that is not a string both read as empty text.
    const auto textOf = [&](const char *key) {
        const auto it = answer.find(key);
        return it != answer.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    const QString state = textOf("state_msg");
    const QString failed = textOf("failed_msg");
    // Most polls repeat the last answer. When both messages are unchanged the rest of the answer,
    // url and auth_body included, is not looked at.
    if (state == run->stateMsg && failed == run->failedMsg) return;
    const QString url = textOf("url");
    const auto launched = answer.find("url_launched");
    if (run->openedUrl.isEmpty() && !url.isEmpty()) {
        // The address comes from the core's sign-in: only a web address goes to the browser.
        const QUrl address(url);
        // If the answer says that the address was launched already, it is only recorded below and
        // not opened a second time.
        if (!(launched != answer.end() && launched->is_boolean() && launched->get<bool>()) && ctx.openUrl) {
            if (isWebAddress(address)) ctx.openUrl(address);
            else qCWarning(lcLogin) << "sign-in address refused: not a web address";
        }
        // Recorded even when refused or not opened, so each run handles one address at most until
        // it is started again.
        run->openedUrl = url;
    }
    run->stateMsg = state;
    run->failedMsg = failed;
    const auto body = answer.find("auth_body");
    // A null body means that the sign-in still goes on. Otherwise polling stops before the result
    // is handled, so that no later tick can deliver the same body twice.
    if (body != answer.end() && !body->is_null()) {
        run->stop();
        s->activeSignIn.clear();
        optionResult(ctx, s, run, *body);
    }
    // A failure ends the run and frees the other sign-in ways, while failedMsg stays visible under
    // this button.
    if (!failed.isEmpty()) {
        s->activeSignIn.clear();
        run->stop();
    }
    s->show();
}

void pollOption(LoginContext ctx, LoginStatePtr s, OptionRun *run) {
    // Keeps questions from overlapping: if the tick at 1 s is answered after 2.5 s, the ticks at 2
    // s and 3 s are skipped and the one at 4 s asks again.
    if (run->asking) return;
    run->asking = true;
    // The values are passed as parameters and not captured: parameters live in the coroutine's
    // frame, while captures would die with this temporary lambda at the first wait. The shared
    // state also keeps the run alive.
    [](LoginContext c, LoginStatePtr state, OptionRun *r) -> QCoro::Task<> {
        const auto answer = co_await c.model->core().mainAccountAuthResult();
        // Cleared before the tests below, or an answer that is dropped would block later polls of
        // this run.
        r->asking = false;
        // Cancelling stops the timer, so an answer already on its way then finds the run no longer
        // polling and is ignored.
        if (state->closed || !r->polling() || !answer) co_return;
        handleOptionAnswer(c, state, r, *answer);
    }(ctx, s, run);
}

// Clears what an earlier attempt left, marks the option active, and begins polling once the core
// has accepted the request. Clearing openedUrl lets the new attempt open its own address.
QCoro::Task<> startOption(LoginContext ctx, LoginStatePtr s, OptionRun *run) {
    run->stateMsg.clear();
    run->failedMsg.clear();
    run->openedUrl.clear();
    s->activeSignIn = run->name;
    s->show();
    co_await ctx.model->core().mainAccountAuth(run->name);
    // The user may have cancelled or closed the dialog while the core was starting. Polling must
    // not begin then, as nothing would be left to stop it.
    if (s->closed || s->activeSignIn != run->name) co_return;
    run->timer = ctx.dialogs->ui().timers->make();
    run->timer->start(kPollMs, true, [ctx, s, run] { pollOption(ctx, s, run); });
}

// Puts the dialog back at once and tells the core afterwards without waiting for it. Clearing
// activeSignIn also makes a startOption that is still waiting give up.
void cancelOption(LoginContext ctx, LoginStatePtr s, OptionRun *run) {
    s->activeSignIn.clear();
    run->stop();
    run->stateMsg.clear();
    run->failedMsg.clear();
    run->openedUrl.clear();
    s->show();
    [](LoginContext c) -> QCoro::Task<> { co_await c.model->core().mainAccountAuthCancel(); }(ctx);
}

// Makes a button, a message line and a cancel button for each run and stores them in the run,
// where refresh finds them. Texts and visibility are left to refresh.
QWidget *optionsSection(LoginContext ctx, LoginStatePtr s) {
    const WindowUi &ui = ctx.dialogs->ui();
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("signInOptions"));
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(plainLabel(ui.translated(QStringLiteral("or")), "or"), 0, Qt::AlignHCenter);
    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    for (std::size_t i = 0; i < s->runs.size(); ++i) {
        OptionRun *run = s->runs[i].get();
        auto *button = new QPushButton(optionIcon(run->name, run->icon),
                                       ui.translated(QStringLiteral("Continue with")) + QLatin1Char(' ') +
                                           signInOptionDisplayName(run->name));
        button->setObjectName(QStringLiteral("option-") + run->name);
        button->setFixedSize(kOptionWidth, kOptionHeight);
        QObject::connect(button, &QPushButton::clicked, button, [ctx, s, run] { startOption(ctx, s, run); });
        run->button = button;
        rows->addWidget(button);
        QLabel *message = plainLabel(QString(), "optionMessage");
        // Replaces the general name given by plainLabel with one that holds the option's name, so
        // the lines can be told apart.
        message->setObjectName(QStringLiteral("optionMessage-") + run->name);
        run->message = message;
        rows->addWidget(message);
        auto *cancel = dialogButton(ui, QStringLiteral("Cancel"), [ctx, s, run] { cancelOption(ctx, s, run); },
                                    {.isOutline = true});
        cancel->setObjectName(QStringLiteral("optionCancel-") + run->name);
        run->cancel = cancel;
        rows->addWidget(cancel);
        // Lines stand between options and not after the last: three options get two.
        if (i + 1 < s->runs.size()) {
            auto *divider = new QFrame;
            divider->setFrameShape(QFrame::HLine);
            rows->addWidget(divider);
        }
    }
    auto *scroll = new QScrollArea;
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Room for the vertical scroll bar is added to the button width, so the bar does not cover the
    // fixed-width buttons when it appears.
    scroll->setFixedWidth(kOptionWidth + scroll->verticalScrollBar()->sizeHint().width());
    column->addWidget(scroll, 0, Qt::AlignHCenter);
    return section;
}

// Builds the form from the state. It runs again when the options arrive, so it has to restore what
// the user typed and replace the close, rebuild and refresh functions, which belong to the
// previous widgets.
QWidget *buildLoginDialog(LoginContext ctx, LoginStatePtr s, OverlayDialogManager::SetState rebuild,
                          OverlayDialogManager::Close close) {
    const WindowUi &ui = ctx.dialogs->ui();
    s->close = std::move(close);
    s->rebuild = std::move(rebuild);
    // Shared by the title's close button and the dialog's own cancel. Ending with false gives
    // loginDialog a value, unlike the empty result of a second factor.
    const auto cancel = [s] {
        s->inProgress = false;
        s->finish(QVariant(false));
    };
    const auto submit = [ctx, s] { passwordLogin(ctx, s); };

    auto *content = new QWidget;
    content->setMinimumWidth(kLoginContentMinWidth);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto *user = new DialogTextField(ui.translated(QStringLiteral("Username")), QString(),
                                     {.prefixIcon = QIcon::fromTheme(QStringLiteral("user-identity"))});
    user->setObjectName(QStringLiteral("username"));
    user->field()->setText(s->userName);
    column->addWidget(user);
    QLabel *userError = errorLabel("usernameError");
    column->addWidget(userError);
    auto *password = new PasswordWidget(ui, {.autoFocus = false, .title = ui.translated(QStringLiteral("Password"))});
    password->setObjectName(QStringLiteral("password"));
    password->field()->setText(s->password);
    column->addWidget(password);
    QLabel *passwordError = errorLabel("passwordError");
    column->addWidget(passwordError);
    // Warns about the limits on failed logins; it stays hidden until a failure sets
    // LoginState::lockout.
    QLabel *lockout = plainLabel(
        QStringLiteral("로그인 5회 실패 시 10분간 잠기며, 누적 10회 실패 시 계정이 잠겨 관리자 해제가 필요합니다."), "lockout");
    QFont small = lockout->font();
    small.setPointSize(kSmallPointSize);
    lockout->setFont(small);
    column->addWidget(lockout);
    QProgressBar *progress = busyBar();
    column->addWidget(progress);
    auto *find = new QPushButton(QStringLiteral("비밀번호찾기"));
    find->setObjectName(QStringLiteral("findPassword"));
    find->setFlat(true);
    QObject::connect(find, &QPushButton::clicked, find, [ctx] {
        if (ctx.openUrl) ctx.openUrl(QUrl(QStringLiteral("https://") + QLatin1String(kDefaultAccountHost)));
    });
    column->addWidget(find, 0, Qt::AlignRight);
    QPushButton *login = dialogButton(ui, QStringLiteral("Login"), submit);
    login->setObjectName(QStringLiteral("loginButton"));
    login->setFixedSize(kLoginButtonWidth, kLoginButtonHeight);
    column->addWidget(login, 0, Qt::AlignHCenter);
    // Until the options have been fetched, or when there are none, the form has no such section at
    // all.
    QWidget *options = s->runs.empty() ? nullptr : optionsSection(ctx, s);
    if (options) column->addWidget(options);

    // textEdited fires for the user's typing and not for setText, so restoring the field during a
    // rebuild does not wipe an error that should still be seen.
    QObject::connect(user->field(), &QLineEdit::textEdited, user, [s, userError](const QString &text) {
        s->userName = text;
        s->userError.reset();
        showError(userError, s->userError);
    });
    QObject::connect(password->field(), &QLineEdit::textEdited, password, [s, passwordError](const QString &text) {
        s->password = text;
        s->passwordError.reset();
        showError(passwordError, s->passwordError);
    });

    // The widgets that refresh captures as plain pointers all sit inside content, so this one
    // pointer tells whether they still exist.
    const QPointer<QWidget> alive(content);
    // The function holds the state that stores it, a cycle that release breaks after the dialog
    // ends.
    s->refresh = [s, alive, userError, passwordError, lockout, progress, login] {
        if (!alive) return;
        showError(userError, s->userError);
        showError(passwordError, s->passwordError);
        lockout->setVisible(s->lockout);
        progress->setVisible(s->inProgress);
        // Only an option sign-in disables the Login button. A repeated press during a password
        // login is caught in passwordLogin.
        const bool optionRuns = !s->activeSignIn.isEmpty() && s->activeSignIn != kPasswordLogin;
        login->setEnabled(!optionRuns);
        for (auto &run : s->runs) {
            // With "github" active among "github" and "google", the first shows its message and
            // Cancel, while the second turns grey, is disabled and loses its old failure. With
            // nothing active both are enabled.
            const bool mine = s->activeSignIn == run->name;
            const bool other = !s->activeSignIn.isEmpty() && !mine;
            if (other) run->failedMsg.clear();
            if (run->button) run->button->setEnabled(!other);
            if (run->button)
                run->button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; }")
                                               .arg((other ? QColor(Qt::gray) : nameColor(run->name)).name(QColor::HexArgb)));
            if (run->message) {
                run->message->setText(run->stateMsg + QStringLiteral("  ") + run->failedMsg);
                run->message->setVisible(mine || !run->failedMsg.isEmpty());
            }
            if (run->cancel) run->cancel->setVisible(mine);
        }
    };
    // Sets the first visibility; until then the empty error labels, the progress bar and the
    // notice would count as shown.
    s->refresh();

    if (ui.timers) {
        user->field()->setFocus(Qt::OtherFocusReason);
        s->refocus = ui.timers->make();
        s->refocus->start(kRefocusMs, false, [alive, field = QPointer<QLineEdit>(user->field())] {
            if (alive && field) field->setFocus(Qt::OtherFocusReason);
        });
    }
    auto *dialog = new CustomAlertDialog({.title = titleRow(ui.translated(QStringLiteral("Login")), cancel),
                                          .content = content,
                                          .onSubmit = submit,
                                          .onCancel = cancel});
    dialog->setObjectName(QStringLiteral("loginDialog"));
    return dialog;
}

}  // namespace

// "github" and "gitlab" get their own spelling in any letter case. Other names just have the first
// letter raised, "okta" to "Okta", and an empty name stays empty.
QString signInOptionDisplayName(const QString &name) {
    const QString lower = name.toLower();
    if (lower == QLatin1String("github")) return QStringLiteral("GitHub");
    if (lower == QLatin1String("gitlab")) return QStringLiteral("GitLab");
    if (name.isEmpty()) return name;
    return name.left(1).toUpper() + name.mid(1);
}

// Only listed names become part of the path: "GitHub" gives :/assets/auth-github.svg and an
// unlisted name gives :/assets/auth-default.svg, so the path does not carry arbitrary text.
QString signInOptionIconPath(const QString &name) {
    static const QStringList kKnown = {QStringLiteral("github"), QStringLiteral("gitlab"), QStringLiteral("google"),
                                       QStringLiteral("apple"),  QStringLiteral("okta"),   QStringLiteral("facebook"),
                                       QStringLiteral("azure"),  QStringLiteral("auth0")};
    const QString lower = name.toLower();
    return QStringLiteral(":/assets/auth-") + (kKnown.contains(lower) ? lower : QStringLiteral("default")) +
           QStringLiteral(".svg");
}

// Shows the login form and waits for its end. Returns true after a sign-in through the form or an
// option, false after a cancel or a login completed by the code dialog, and nothing when a second
// factor took over.
QCoro::Task<std::optional<bool>> loginDialog(LoginContext ctx) {
    auto s = std::make_shared<LoginState>();
    if (const auto info = ctx.model->getLocalUserInfo()) s->userName = textForm(info->value("name", Json()));
    // The dialog is shown before the options are asked for, so a slow server does not delay the
    // password form.
    const DialogFuture future = ctx.dialogs->show(
        [ctx, s](OverlayDialogManager::SetState rebuild, OverlayDialogManager::Close close, QWidget *) {
            return buildLoginDialog(ctx, s, std::move(rebuild), std::move(close));
        });
    // Runs beside the open dialog and is not awaited. It fills the runs and then has the dialog
    // built again to show them.
    [](LoginContext c, LoginStatePtr state) -> QCoro::Task<> {
        const QList<Json> options = co_await c.model->queryOidcLoginOptions();
        if (state->closed || options.isEmpty()) co_return;
        state->options = options;
        for (const Json &option : options) {
            auto run = std::make_unique<OptionRun>();
            run->name = textForm(option.value("name", Json()));
            if (const auto icon = option.find("icon"); icon != option.end() && icon->is_string())
                run->icon = QString::fromStdString(icon->get<std::string>());
            state->runs.push_back(std::move(run));
        }
        // Empty if the builder has not run yet; the first build then finds the runs in the state
        // anyway.
        if (state->rebuild) state->rebuild();
    }(ctx, s);
    const QPointer<UserModel> model(ctx.model);
    const DialogOutcome outcome = co_await future;
    // The dialog can also end by other means than finish, so closed is set here as well. Requests
    // still under way test it and drop their replies.
    s->closed = true;
    s->release();
    for (auto &run : s->runs) run->stop();
    std::optional<bool> result;
    // A value needs three things: an outcome, a result inside it and a valid variant.
    // finish(std::nullopt) fails the second, so result stays empty.
    if (outcome && *outcome && (*outcome)->isValid()) result = (*outcome)->toBool();
    // The answer can arrive while the window ends, after its user model went.
    if (result && model) co_await model->updateOtherModels();
    co_return result;
}

namespace {

struct CodeState {
    std::optional<QString> error;
    // True while a code is being checked; it disables Verify and makes submit return at once.
    bool running = false;
    bool closed = false;
    OverlayDialogManager::Close close;
    std::function<void()> refresh;
    // Set before the dialog is built, because the field, the button and the dialog's submit all
    // call it. It holds this state too, so release clears it.
    std::function<void()> submit;

    void finish(DialogResult result) {
        if (closed) return;
        closed = true;
        if (close) close(std::move(result));
    }
    void show() const {
        if (refresh && !closed) refresh();
    }
    // As LoginState::release.
    void release() {
        close = {};
        refresh = {};
        submit = {};
    }
};

// The frame the two code dialogs share: their field, error, progress and buttons.
QWidget *codeDialog(const WindowUi &ui, std::shared_ptr<CodeState> s, QWidget *intro, DialogVerificationCodeField *field,
                    std::function<bool()> ready, const QString &title, int maxWidth, const char *name) {
    auto *content = new QWidget;
    content->setMaximumWidth(maxWidth);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    // The email field or the message text above the code; null when there is nothing to show.
    if (intro) column->addWidget(intro);
    field->setObjectName(QStringLiteral("code"));
    column->addWidget(field);
    QProgressBar *progress = busyBar();
    column->addWidget(progress);
    const auto cancel = [s] { s->finish(std::nullopt); };
    // No test of the code is needed here, since refresh disables this button while the code is
    // incomplete or being checked.
    QPushButton *verify = dialogButton(ui, QStringLiteral("Verify"), [s] { s->submit(); });
    verify->setObjectName(QStringLiteral("verify"));
    const QPointer<QWidget> alive(content);
    s->refresh = [s, alive, field, progress, verify, ready] {
        if (!alive) return;
        field->setErrorText(s->error);
        progress->setVisible(s->running);
        verify->setEnabled(ready() && !s->running);
    };
    // Typing changes whether the code is complete, so each change goes through show to set the
    // button again.
    QObject::connect(field, &DialogVerificationCodeField::changed, verify, [s] { s->show(); });
    s->refresh();
    auto *dialog = new CustomAlertDialog(
        {.title = titleRow(title, {}),
         .content = content,
         .actions = {dialogButton(ui, QStringLiteral("Cancel"), cancel, {.isOutline = true}), verify},
         .onSubmit = [s, ready] {
             // The dialog's submit does not pass through the button and its disabled state, so it
             // has to ask for itself.
             if (ready()) s->submit();
         },
         .onCancel = cancel});
    dialog->setObjectName(QLatin1String(name));
    return dialog;
}

// Common end of both code dialogs: marks the state closed, breaks its cycles and turns the outcome
// into true or nothing for a cancel. The manager is used before the wait and not after it.
QCoro::Task<std::optional<bool>> awaitCode(OverlayDialogManager &dialogs, OverlayDialogManager::Builder builder,
                                           std::shared_ptr<CodeState> s) {
    const DialogOutcome outcome = co_await dialogs.show(std::move(builder));
    s->closed = true;
    s->release();
    if (outcome && *outcome && (*outcome)->isValid()) co_return (*outcome)->toBool();
    co_return std::nullopt;
}

}  // namespace

// Asks for the code that a login reply called for and sends a second login of type "email_code"
// with it and the reply's secret. Returns true once the login is applied, or nothing if the dialog
// is cancelled.
QCoro::Task<std::optional<bool>> verificationCodeDialog(LoginContext ctx, std::optional<UserPayload> user,
                                                        std::optional<QString> secret, bool emailKind) {
    auto s = std::make_shared<CodeState>();
    // submit is made before the field exists, so both share this holder, which the builder fills.
    // It reads as null before that and after the field is deleted.
    auto code = std::make_shared<QPointer<DialogVerificationCodeField>>();
    s->submit = [ctx, s, code, user, secret, emailKind] {
        if (s->running || !*code) return;
        const QString typed = (*code)->text();
        s->running = true;
        s->show();
        [](LoginContext c, std::shared_ptr<CodeState> state, QString text, std::optional<UserPayload> u,
           std::optional<QString> sec, bool email) -> QCoro::Task<> {
            const auto [id, uuid] = co_await c.model->deviceIds();
            if (!c.model) co_return;
            // The code is always sent as verificationCode, and for the second-factor kind as
            // tfaCode too: "123456" fills one field for an email check and both otherwise.
            LoginRequest request{.username = u ? std::optional<QString>(u->name) : std::nullopt,
                                 .id = id,
                                 .uuid = uuid,
                                 .type = QStringLiteral("email_code"),
                                 .verificationCode = text,
                                 .tfaCode = email ? std::nullopt : std::optional<QString>(text),
                                 .secret = sec};
            const auto response = co_await c.model->login(std::move(request));
            if (state->closed || !c.model || !c.dialogs) co_return;
            if (!response) {
                state->error = failureText(c.dialogs->ui(), response.error());
            } else if (response->type.value_or(QString()) == QLatin1String("access_token")) {
                if (response->accessToken) {
                    co_await c.model->applyLoginResponse(*response, true);
                    state->finish(QVariant(true));
                    co_return;
                }
            } else {
                state->error = QStringLiteral("Failed, bad response from server");
            }
            // Lets the user try again in the same dialog. A success returns above and leaves
            // running set, so nothing is sent while the dialog closes.
            state->running = false;
            state->show();
        }(ctx, s, typed, user, secret, emailKind);
    };
    OverlayDialogManager::Builder builder = [ctx, s, code, user, emailKind](OverlayDialogManager::SetState,
                                                                           OverlayDialogManager::Close close, QWidget *) {
        const WindowUi &ui = ctx.dialogs->ui();
        s->close = std::move(close);
        QWidget *intro = nullptr;
        // The address is shown for the user to check and cannot be edited; it is left out when the
        // reply named no user.
        if (emailKind && user) {
            auto *mail = new DialogTextField(QStringLiteral("Email"), QString(),
                                             {.prefixIcon = QIcon::fromTheme(QStringLiteral("mail-message"))});
            mail->setObjectName(QStringLiteral("email"));
            mail->field()->setText(user->email);
            mail->field()->setReadOnly(true);
            intro = mail;
        }
        // Typing clears the error of the last attempt, and a completed code is sent without a
        // press of Verify.
        const DialogVerificationCodeField::Options options{.onChanged = [s] { s->error.reset(); },
                                                           .readyCallback = [s] { s->submit(); }};
        DialogVerificationCodeField *field = nullptr;
        std::function<bool()> ready;
        // ready is bound to the concrete field type, while codeDialog handles either field through
        // their common base.
        if (emailKind) {
            auto *f = new DialogEmailCodeField(ui, options);
            ready = [f] { return f->isReady(); };
            field = f;
        } else {
            auto *f = new Dialog2FaField(ui, {}, options);
            ready = [f] { return f->isReady(); };
            field = f;
        }
        *code = field;
        return codeDialog(ui, s, intro, field, ready, ui.translated(QStringLiteral("Verification code")),
                          kCodeContentMaxWidth, "verificationCodeDialog");
    };
    co_return co_await awaitCode(*ctx.dialogs, std::move(builder), s);
}

// Completes a login that needs a second factor by sending the code with the key from the first
// reply. It is opened after the login dialog has closed, so it updates the other models itself.
QCoro::Task<std::optional<bool>> velto2faVerifyDialog(LoginContext ctx, QString key, QList<Json> ways,
                                                      std::optional<QString> message) {
    auto s = std::make_shared<CodeState>();
    auto code = std::make_shared<QPointer<Dialog2FaField>>();
    s->submit = [ctx, s, code, key] {
        // Called by the field, the button and the dialog alike, so an incomplete code and a second
        // call during a check are both turned away here.
        if (s->running || !*code || !(*code)->isReady()) return;
        const QString typed = (*code)->text();
        s->running = true;
        s->error.reset();
        s->show();
        [](LoginContext c, std::shared_ptr<CodeState> state, QString k, QString text) -> QCoro::Task<> {
            const auto response = co_await c.model->login2faVerify(k, text);
            if (state->closed || !c.model || !c.dialogs) co_return;
            if (!response) {
                state->error = failureText(c.dialogs->ui(), response.error());
            } else if (response->accessToken && response->user) {
                co_await c.model->applyLoginResponse(*response, true);
                state->finish(QVariant(true));
                co_return;
            } else {
                state->error = c.dialogs->ui().translated(QStringLiteral("Unknown error"));
            }
            state->running = false;
            state->show();
        }(ctx, s, key, typed);
    };
    OverlayDialogManager::Builder builder = [ctx, s, code, ways, message](OverlayDialogManager::SetState,
                                                                         OverlayDialogManager::Close close, QWidget *) {
        const WindowUi &ui = ctx.dialogs->ui();
        s->close = std::move(close);
        auto *intro = new QWidget;
        auto *column = new QVBoxLayout(intro);
        column->setContentsMargins(0, 0, 0, 0);
        if (message && !message->isEmpty()) {
            QLabel *text = plainLabel(*message, "message");
            QFont font = text->font();
            font.setPointSize(kMessagePointSize);
            text->setFont(font);
            column->addWidget(text);
        }
        if (!ways.isEmpty()) {
            QStringList shown;
            // The targets share one line, joined by " / ", so two ways read like "이메일: a / 휴대전화:
            // b".
            for (const Json &way : ways) shown.append(wayText(way));
            QLabel *line = plainLabel(shown.join(QStringLiteral(" / ")), "ways");
            QFont font = line->font();
            font.setPointSize(kWaysPointSize);
            line->setFont(font);
            line->setStyleSheet(QStringLiteral("color: grey;"));
            column->addWidget(line);
        }
        auto *field = new Dialog2FaField(ui, {}, {.onChanged = [s] { s->error.reset(); }, .readyCallback = [s] { s->submit(); }});
        *code = field;
        return codeDialog(ui, s, intro, field, [field] { return field->isReady(); },
                          ui.translated(QStringLiteral("Login")) + QStringLiteral(" - 2차 인증"), kSecondFactorMaxWidth,
                          "secondFactorDialog");
    };
    const auto verified = co_await awaitCode(*ctx.dialogs, std::move(builder), s);
    if (verified == true && ctx.model) co_await ctx.model->updateOtherModels();
    co_return verified;
}

// Asks before logging out and does not wait for the answer. Both handlers copy close, as the
// builder's parameter is gone by the time a button is pressed.
void logOutConfirmDialog(LoginContext ctx) {
    ctx.dialogs->show([ctx](OverlayDialogManager::SetState, OverlayDialogManager::Close close, QWidget *) {
        const WindowUi &ui = ctx.dialogs->ui();
        const auto cancel = [close] { close(std::nullopt); };
        const auto ok = [ctx, close] {
            // The question is closed before the model starts to log out, so it does not stay open
            // over the changes that follow.
            close(std::nullopt);
            ctx.model->logOut();
        };
        auto *content = plainLabel(ui.translated(QStringLiteral("logout_tip")), "logoutTip");
        auto *dialog = new CustomAlertDialog({.content = content,
                                              .actions = {dialogButton(ui, QStringLiteral("Cancel"), cancel, {.isOutline = true}),
                                                          dialogButton(ui, QStringLiteral("OK"), ok)},
                                              .contentMaxWidth = kLogoutMaxWidth,
                                              .onSubmit = ok,
                                              .onCancel = cancel});
        dialog->setObjectName(QStringLiteral("logoutDialog"));
        return dialog;
    });
}

QUrl accountPasswordLoginUrl() {
    QUrl url(QStringLiteral("https://") + QLatin1String(kDefaultAccountHost));
    QUrlQuery query;
    // The path has a ? and an = of its own, so it is encoded to %2Faccount%3Ftab%3Dpassword before
    // it becomes the value of next; otherwise it could be mixed up with the outer query.
    query.addQueryItem(QStringLiteral("next"),
                       QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("/account?tab=password"))));
    url.setQuery(query);
    return url;
}

// Opens the password page in the browser. A missing openUrl and one that returns false both lead
// to the message, which names the host so that the user can go there by hand.
QCoro::Task<> openAccountPasswordChange(LoginContext ctx) {
    const bool opened = ctx.openUrl && ctx.openUrl(accountPasswordLoginUrl());
    if (!opened)
        showToast(ctx.dialogs->ui(), QStringLiteral("브라우저를 열지 못했습니다. ") + QLatin1String(kDefaultAccountHost) +
                                         QStringLiteral("에서 암호 변경을 이용해 주세요."));
    co_return;
}
