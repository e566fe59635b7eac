/*
 * Fills one settings tab with a card whose text and button depend on whether the user model
 * reports a login. That state is read once per build, so the constructor ties the account name's
 * change signal to a rebuild, which swaps the button after a login or logout. For a logged-in user
 * the button leads to openManagementPage(), which reads the access token from the core, has
 * customAppPageUrl() put it into the address and passes the result to the launch callbacks of the
 * settings services.
 */
#include "app/desktop/pages/desktop_setting_myapp.h"

#include "app/account/account_address.h"
#include "app/common/views/toast.h"

#include <QLabel>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace {

const QString kAccessToken = QStringLiteral("access_token");
constexpr int kTextPx = 14;
constexpr int kContentPadding = 10;
constexpr int kTextLeft = 18;
constexpr int kTextToButton = 20;

}  // namespace

QUrl customAppPageUrl() { return QUrl(defaultAccountAddress() + QLatin1String(kCustomAppPath)); }

QUrl customAppPageUrl(const QString &token) {
    QUrl address = customAppPageUrl();
    // A token "a&b" gives the query token=a%26b; StrictMode takes the text as already encoded and
    // leaves the %26 alone.
    if (!token.isEmpty()) {
        // Encoded whole, so that no character of the token can end it or start another member.
        address.setQuery(QStringLiteral("token=") + QString::fromLatin1(QUrl::toPercentEncoding(token)), QUrl::StrictMode);
    }
    return address;
}

_MyApp::_MyApp(const SettingsServices &services, QWidget *parent) : SettingsTab(services, parent) {
    setObjectName(QStringLiteral("myapp"));
    // Without a user model there is nothing to follow: build() then counts the user as logged out
    // and shows the login button.
    if (services.login.model) connect(&services.login.model->accountName, &ReactiveBase::changed, this, &_MyApp::rebuild);
    // Started here and not in the base constructor, where a virtual call would not yet reach this
    // class's build().
    buildNow();
}

void _MyApp::build(QVBoxLayout *column) {
    const SettingsServices &services = this->services();
    const bool loggedIn = services.login.model && services.login.model->isLogin();
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("myAppContent"));
    auto *inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, kContentPadding, 0, kContentPadding);
    inner->setSpacing(0);
    auto *text = new QLabel(services.tr(loggedIn ? QStringLiteral("나만의 앱 관리 페이지로 이동하여 설정을 변경할 수 있습니다.")
                                                 : QStringLiteral("나만의 앱 기능을 사용하시려면 로그인이 필요합니다.")),
                            content);
    text->setObjectName(QStringLiteral("myAppText"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setContentsMargins(kTextLeft, 0, 0, 0);
    QFont font = text->font();
    font.setPixelSize(kTextPx);
    text->setFont(font);
    inner->addWidget(text);
    inner->addSpacing(kTextToButton);
    QPushButton *button = loggedIn ? _Button(services, QStringLiteral("관리 페이지 열기"), [this] { openManagementPage(); })
                                   : _Button(services, QStringLiteral("Login"), [this] {
                                         // The dialog's answer is dropped on purpose: a login
                                         // shows up as a change of the account name, and that
                                         // signal rebuilds the tab.
                                         if (this->services().loginDialog) QCoro::connect(this->services().loginDialog(), this, [](bool) {});
                                     });
    button->setObjectName(loggedIn ? QStringLiteral("openManagementPage") : QStringLiteral("myAppLogin"));
    inner->addWidget(button, 0, Qt::AlignLeft);
    column->addWidget(_Card(services, QStringLiteral("나만의앱"), {content}));
}

void _MyApp::openManagementPage() {
    const SettingsServices &services = this->services();
    // A missing core or a failed read ends as an empty token, and the page is then opened without
    // a query.
    const QString token = services.core ? services.core->mainGetLocalOption(kAccessToken).value_or(QString()) : QString();
    const QUrl address = customAppPageUrl(token);
    // The token goes to the browser only: never into a log line or a toast.
    const bool opened = services.canLaunchUrl && services.canLaunchUrl(address) && services.launchUrl && services.launchUrl(address);
    // Reached as well when either callback is unset or canLaunchUrl refuses, since the chain above
    // stops at the first false. The address is made anew without the token instead of reusing
    // `address`.
    if (!opened) showToast(services.ui(), services.tr(QStringLiteral("페이지를 열 수 없습니다: ")) + customAppPageUrl().toString());
}
