// The Network tab as the running main window shows it: the card's rows by the build's
// hide options and the server in use, the server dialog with its checks, its transfer
// text through the clipboard and the logout against the old API server, the proxy
// dialog's test and store, and the owners that go while the core answers.
#include "app/common/views/server_config.h"
#include "app/desktop/pages/desktop_setting_network.h"
#include "app/desktop/pages/tests/settings_startup.h"
#include "app/test_support/main_window_account.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using core::control::Reply;

// The padding sign stands at the front because the transfer text is stored reversed. The same
// constant serves as the encoder's expected output, as decoder input and as the clipboard's
// expected content, so a change of the format has to be followed here and in the next constant.
const QString kHostH = QStringLiteral("=0nIiojI5V2aiwiIiojIpBXYiwiIiojI5FGblJnIsICaiojI0N3boJye");
// These 56 characters start with two padding signs. mid(2) therefore leaves the 54 characters of
// the unpadded form, which still decode, and mid(3) leaves 53, one more than a multiple of four, a
// length that no Base64 text can have.
const QString kAllEmpty = QStringLiteral("==QfiIiOikXZrJCLiIiOikGchJCLiIiOikXYsVmciwiIiojI0N3boJye");

// Writing trims and reading does not. The two rules are checked here without a window, so whatever
// takes a decoded configuration has to expect blanks and slashes around its values and clean them
// itself, as the dialog's import does further down.
TEST(ServerConfig, TheTransferTextIsReversedUrlSafeBase64OfTheObject) {
    EXPECT_EQ(ServerConfig(QStringLiteral(" h "), {}, {}, {}).encode(), kHostH) << "the values go in trimmed";
    EXPECT_EQ(ServerConfig({}, {}, {}, {}).encode(), kAllEmpty);

    struct Case {
        const char *name;
        QString text;
        std::optional<QStringList> decoded;  // ID, relay, API server and key; none: refused
    };
    const QStringList empty = {"", "", "", ""};
    // A text that is itself a JSON object is read directly, and a null member counts as an empty
    // value. A number in a member's place is no such gap: it refuses the whole text, so a
    // configuration is either read with its four values or not read at all.
    const Case cases[] = {
        {"the transfer text", kHostH, QStringList{"h", "", "", ""}},
        {"all empty", kAllEmpty, empty},
        {"without its padding", kAllEmpty.mid(2), empty},
        {"a plain JSON object, values as they stand",
         QStringLiteral(R"({"host":" id/ ","relay":null,"api":"https://a","key":"k"})"), QStringList{" id/ ", "", "https://a", "k"}},
        {"the standard alphabet too", QString(kHostH).replace(QLatin1Char('_'), QLatin1Char('/')).replace(QLatin1Char('-'), QLatin1Char('+')),
         QStringList{"h", "", "", ""}},
        {"a member that is no text", QStringLiteral(R"({"host":1})"), std::nullopt},
        {"a JSON list", QStringLiteral("[1]"), std::nullopt},
        {"a character outside both alphabets", QStringLiteral("=0nI*ojI"), std::nullopt},
        {"an impossible length", kAllEmpty.mid(3), std::nullopt},
        {"padding inside the text", QStringLiteral("ab=cd"), std::nullopt},
        {"Base64 of no object", QString::fromLatin1(QByteArray("[1,2]").toBase64()), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = ServerConfig::decode(c.text);
        // Presence is asserted before the values are compared. A refused row has two empty
        // optionals, passes here and skips the next line, so got is dereferenced only when it
        // holds a configuration.
        ASSERT_EQ(got.has_value(), c.decoded.has_value());
        if (c.decoded) EXPECT_EQ((QStringList{got->idServer, got->relayServer, got->apiServer, got->key}), *c.decoded);
    }
    EXPECT_EQ(ServerConfig::decode(QStringLiteral(R"({"host":" id/ "})"))->idServer, QStringLiteral(" id/ ")) << "no trimming on reading";
    EXPECT_EQ(proxyTestAddress(QStringLiteral("socks5://host:1080")), QStringLiteral("host:1080"));
    EXPECT_EQ(proxyTestAddress(QStringLiteral("a://b://c")), QStringLiteral("b"));
    EXPECT_EQ(proxyTestAddress(QStringLiteral("host:1080")), QStringLiteral("host:1080"));
}

// Drives the tab by object names. Writing an option rebuilds the card, so the tests look a row up
// again after each write rather than keep a pointer to its switch; the tab view itself stays and
// can be held.
class NetworkStartup : public SettingsStartup {
protected:
    _Network *network() {
        DesktopSettingPage *page = open(SettingsTabKey::network);
        return page ? dynamic_cast<_Network *>(page->tabView(SettingsTabKey::network)) : nullptr;
    }
    // The grant is put in place before the click that asks for it. This way in works while no
    // unlock PIN is stored, as a stored PIN is asked for instead of the super-user check. Null
    // means that the tab did not open or stayed locked, so callers assert the result before they
    // go on.
    _Network *unlockedNetwork() {
        core::control::setReply("main_check_super_user_permission", Reply::ofValue(true));
        _Network *tab = network();
        if (!tab) return nullptr;
        if (auto *unlock = find<QAbstractButton>(QStringLiteral("unlock"))) unlock->click();
        if (!pumpUntil([&] { return !tab->locked(); })) return nullptr;
        settle();
        return tab;
    }
    // The card's rows in order, the private server's rows in their place; none without a card.
    std::optional<QStringList> rows() const {
        // No card and a card without rows are different answers: the first gives nullopt, the
        // second an empty list. The build that hides every part is expected to give the first.
        QWidget *card = shownChild(root(), QStringLiteral("networkCard"));
        if (!card) return std::nullopt;
        QStringList names;
        // The lambda receives itself as a parameter because it cannot name itself. On meeting
        // privateServerRows it walks that widget's layout in turn, so the nested names land
        // between their neighbours in one flat list. Layout items without a widget, such as
        // spacers, and the card's title are passed over.
        const auto walk = [&names](QLayout *layout, auto &self) -> void {
            for (int i = 0; i < layout->count(); ++i) {
                QWidget *w = layout->itemAt(i)->widget();
                if (!w || w->objectName() == QLatin1String("cardTitle")) continue;
                if (w->objectName() == QLatin1String("privateServerRows")) self(w->layout(), self);
                else names << w->objectName();
            }
        };
        walk(card->layout(), walk);
        return names;
    }
    // Waits until the core said whether the server is the public one.
    bool answered() const {
        // The rows for a private server depend on an answer that comes after the card is built.
        // The part is looked up again on each pass, since a rebuild replaces it, and its
        // "answered" property tells that the rows are final. Reading rows() before this could find
        // the card without them.
        return pumpUntil([&] {
            settle();
            QWidget *part = shownChild(root(), QStringLiteral("privateServerRows"));
            return part && part->property("answered").toBool();
        });
    }
    QLineEdit *field(const char *name) const { return find<QLineEdit>(QLatin1String(name)); }
    // An ASSERT leaves just the function it stands in. A missing button ends press() and marks the
    // test as failed, but the calling test goes on with its next line. The same holds for tap()
    // and openServerDialog().
    void press(const char *name) const {
        auto *button = find<QAbstractButton>(QLatin1String(name));
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }
    void tap(const char *name) const {
        QWidget *tile = find(QLatin1String(name));
        ASSERT_NE(tile, nullptr) << name;
        QTest::mouseClick(tile, Qt::LeftButton);
    }
    QStringList toasts() const {
        QStringList texts;
        for (QLabel *toast : root()->findChildren<QLabel *>(QStringLiteral("toast"))) texts << toast->text();
        return texts;
    }
    // Waits for one more toast and gives its text.
    QString nextToast(qsizetype before) const {
        // The caller counts the toasts before it acts and passes that number. With two toasts
        // there already, the wait ends at the third and value(2) is its text. This relies on the
        // older toasts staying in the tree meanwhile. If none comes, value() gives an empty text
        // for the missing index and the caller's comparison fails.
        pumpUntil([&] { return toasts().size() > before; });
        return toasts().value(before);
    }
    // The journal keeps adding calls while a test runs, so the tests take the size before an
    // action and compare it afterwards rather than expect a fixed number where earlier steps have
    // already called the same operation.
    std::vector<json> argsOf(const std::string &operation) const {
        std::vector<json> found;
        for (const auto &call : core::control::journal())
            if (call.operation == operation) found.push_back(call.args);
        return found;
    }
    // A call of the slow operation made now is answered after the one under way.
    void awaitAnswerOf(const std::string &operation) {
        // The extra call carries the same delay as the one under way and was made later, so once
        // it is answered the earlier answer has been delivered too. The last branch stands for
        // main_test_if_valid_server. A new slow operation in the table of owners needs a branch of
        // its own here, or the wait is spent on the wrong call.
        if (operation == "main_is_using_public_server") finish(core().mainIsUsingPublicServer());
        else if (operation == "main_get_options") finish(core().mainGetOptions());
        else if (operation == "main_get_socks") finish(core().mainGetSocks());
        else finish(core().mainTestIfValidServer(QStringLiteral("marker"), false));
        settle();
    }
    void openServerDialog() {
        tap("serverTile");
        ASSERT_NE(find(QStringLiteral("serverSettingsDialog")), nullptr);
    }
};

TEST_F(NetworkStartup, TheCardShowsTheRowsOfThisBuildAndServer) {
    struct Case {
        const char *name;
        json state;
        bool outgoingOnly;
        std::optional<QStringList> rows;  // none: no card
    };
    const json privateServer = {{"custom-rendezvous-server", "id.example.test"}};
    // The lists include the dividers, which stand between two shown rows and not at the ends: with
    // the server tile hidden the list begins with proxyTile directly. A private server adds the
    // TLS fallback and the UDP row, and an outgoing-only build leaves out the UDP row again.
    const Case cases[] = {
        {"every part hidden",
         {{"buildin", {{"hide-server-settings", "Y"}, {"hide-proxy-settings", "Y"}, {"hide-websocket-settings", "Y"}}}}, false, std::nullopt},
        {"the server tile hidden", {{"buildin", {{"hide-server-settings", "Y"}}}}, false, QStringList{"proxyTile", "divider", "allow-websocket"}},
        {"the public server", json::object(), false, QStringList{"serverTile", "divider", "proxyTile", "divider", "allow-websocket"}},
        {"a private server",
         {{"service", privateServer}},
         false,
         QStringList{"serverTile", "divider", "proxyTile", "divider", "allow-websocket", "divider", "allow-insecure-tls-fallback", "divider",
                     "disable-udp"}},
        {"outgoing only on a private server",
         {{"service", privateServer}},
         true,
         QStringList{"serverTile", "divider", "proxyTile", "divider", "allow-websocket", "divider", "allow-insecure-tls-fallback"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // State and canned replies are in place before start(), so the window meets them from its
        // first question on. The reset drops what the row before had set; the outgoing-only reply
        // is given after it for that reason.
        writeState(c.state);
        core::control::reset();
        if (c.outgoingOnly) core::control::setReply("is_outgoing_only", Reply::ofValue(true));
        ASSERT_NE(start(), nullptr);
        _Network *tab = network();
        ASSERT_NE(tab, nullptr);
        EXPECT_TRUE(tab->locked()) << "an installed program opens it locked";
        EXPECT_NE(find(QStringLiteral("lockBar")), nullptr);
        // Without a card there is no part whose answer could be awaited, and answered() would run
        // into its time limit. These rows settle instead and check that the card is still absent.
        if (!c.rows) {
            settle();
            EXPECT_EQ(rows(), std::nullopt);
            continue;
        }
        ASSERT_TRUE(answered());
        EXPECT_EQ(rows(), c.rows);
        QWidget *websocket = find(QStringLiteral("allow-websocket"));
        EXPECT_FALSE(websocket->isEnabled()) << "locked: every row is off";
        if (shownChild(root(), QStringLiteral("serverTile"))) {
            // The open dialogs are compared with those from before the tap instead of with an
            // empty list, so a dialog that start-up may have left open does not disturb the check.
            const QStringList open = harness.context()->dialogs.tags();
            tap("serverTile");
            settle();
            EXPECT_EQ(harness.context()->dialogs.tags(), open) << "a locked tile opens nothing";
            EXPECT_EQ(shownChild(root(), QStringLiteral("serverSettingsDialog")), nullptr);
        }
    }
}

TEST_F(NetworkStartup, TheSwitchesWriteTheirOptionsAndTheUdpTipNamesTheIdPort) {
    writeState({{"service", {{"custom-rendezvous-server", "id.example.test"}}}});
    ASSERT_NE(start(), nullptr);
    ASSERT_NE(unlockedNetwork(), nullptr);
    ASSERT_TRUE(answered());
    QWidget *udp = find(QStringLiteral("disable-udp"));
    ASSERT_NE(udp, nullptr);
    // The stored ID server has no port of its own, and the tip names 21116 for it. The tip is read
    // from the title row's property, so no hovering is needed.
    const QString tip = udp->findChild<QWidget *>(QStringLiteral("titleRow"))->property("helpTip").toString();
    EXPECT_EQ(tip, QStringLiteral("TCP만 사용할지 여부를 제어합니다.\n이 옵션을 활성화하면 Velto는 더 이상 UDP 21116을 사용하지 않고 대신 TCP "
                                  "21116을 사용합니다.\n\n참고: Velto 서버 OSS에는 이 기능이 포함되어 있지 않습니다."));
    udp->findChild<QCheckBox *>(QStringLiteral("switch"))->click();
    ASSERT_TRUE(pumpUntil([&] { return mainOption("disable-udp") == QLatin1String("Y"); }));
    ASSERT_TRUE(answered());
    // The row is found anew because the write before has rebuilt the card. It belongs to the
    // private server's part, so answered() has to come first; until then the row may not be there.
    find(QStringLiteral("disable-udp"))->findChild<QCheckBox *>(QStringLiteral("switch"))->click();
    ASSERT_TRUE(pumpUntil([&] { return mainOption("disable-udp") == QLatin1String("N"); })) << "off is stored as N";
    ASSERT_TRUE(answered());

    auto *websocket = find(QStringLiteral("allow-websocket"))->findChild<QCheckBox *>(QStringLiteral("switch"));
    EXPECT_FALSE(websocket->isChecked());
    websocket->click();
    ASSERT_TRUE(pumpUntil([&] { return mainOption("allow-websocket") == QLatin1String("Y"); }));
    ASSERT_TRUE(answered());
    websocket = find(QStringLiteral("allow-websocket"))->findChild<QCheckBox *>(QStringLiteral("switch"));
    EXPECT_TRUE(websocket->isChecked()) << "the rebuilt row shows the stored value";
    // Off is stored as an empty text here, while disable-udp above stores the letter N. The two
    // switches differ in this on purpose of the test, so a helper shared by both must not assume a
    // single value for off.
    websocket->click();
    ASSERT_TRUE(pumpUntil([&] { return mainOption("allow-websocket") == QString(); })) << "a plain build clears to nothing";
}

TEST_F(NetworkStartup, AFixedOptionShowsItsValueWithAnInertSwitch) {
    // The option is both fixed and stored as Y, and the tab is unlocked before the check. The
    // disabled switch can then be put down to the fixed option and not to the lock, which turns
    // off every row.
    writeState({{"fixed-options", {"allow-websocket"}}, {"service", {{"allow-websocket", "Y"}}}});
    ASSERT_NE(start(), nullptr);
    ASSERT_NE(unlockedNetwork(), nullptr);
    auto *websocket = find(QStringLiteral("allow-websocket"))->findChild<QCheckBox *>(QStringLiteral("switch"));
    EXPECT_TRUE(websocket->isChecked());
    EXPECT_FALSE(websocket->isEnabled());
}

TEST_F(NetworkStartup, TheServerDialogChecksExportsAndImports) {
    ASSERT_NE(start(), nullptr);
    ASSERT_NE(unlockedNetwork(), nullptr);
    openServerDialog();
    QClipboard *clipboard = QGuiApplication::clipboard();

    // Nothing has been saved at this point: the export builds its text from the fields as they are
    // typed, not from the stored options.
    field("idServer")->setText(QStringLiteral("h"));
    qsizetype shown = toasts().size();
    press("exportServerConfig");
    EXPECT_EQ(clipboard->text(), kHostH);
    EXPECT_EQ(nextToast(shown), QStringLiteral("서버 구성 내보내기가 성공했습니다"));
    field("idServer")->clear();
    press("exportServerConfig");
    EXPECT_EQ(clipboard->text(), kAllEmpty) << "nothing is checked on export";

    struct Import {
        const char *name;
        QString pasted;
        QString toast;
    };
    // Two messages are told apart: blanks count as an empty clipboard, while any other text
    // without a usable host is a bad configuration. For " / " the trimming leaves "/", the slash
    // goes and nothing is left, so a good relay or API address beside it does not save the import.
    for (const Import &c : {Import{"an empty host", kAllEmpty, "잘못된 서버 구성입니다"},
                            Import{"its padding off, still an empty host", kAllEmpty.mid(2), "잘못된 서버 구성입니다"},
                            Import{"blanks only", " \n\t ", "클립보드가 비어있습니다"},
                            Import{"no configuration", "not a configuration", "잘못된 서버 구성입니다"},
                            // The host is checked as it would be stored: trimmed, its "/" off.
                            Import{"a host of blanks", R"({"host":"  "})", "잘못된 서버 구성입니다"},
                            Import{"a host of one slash", R"({"host":"/","relay":"r.example.test"})", "잘못된 서버 구성입니다"},
                            Import{"a host of a slash in blanks", R"({"host":" / ","api":"https://a.example.test"})",
                                   "잘못된 서버 구성입니다"}}) {
        SCOPED_TRACE(c.name);
        clipboard->setText(c.pasted);
        shown = toasts().size();
        press("importServerConfig");
        EXPECT_EQ(nextToast(shown), c.toast);
    }
    EXPECT_EQ(argsOf("main_set_option").size(), 0u) << "a refused import writes nothing";

    // Blanks around the JSON text do no harm. The host " h// " is trimmed to "h//" and then loses
    // one slash, giving "h/". The key " k= " is trimmed as well and keeps its sign at the end.
    clipboard->setText(QStringLiteral(R"(  {"host":" h// ","relay":"relay.example.test/","api":"http://api.example.test/","key":" k= "}  )"));
    shown = toasts().size();
    press("importServerConfig");
    EXPECT_EQ(nextToast(shown), QStringLiteral("서버 구성 가져오기에 성공했습니다"));
    EXPECT_EQ(mainOption("custom-rendezvous-server"), QStringLiteral("h/")) << "one trailing slash of two goes";
    EXPECT_EQ(mainOption("relay-server"), QStringLiteral("relay.example.test"));
    EXPECT_EQ(mainOption("api-server"), QStringLiteral("http://api.example.test"));
    EXPECT_EQ(mainOption("key"), QStringLiteral("k="));
    EXPECT_EQ(field("idServer")->text(), QStringLiteral("h/")) << "the fields show what was stored";
    EXPECT_NE(find(QStringLiteral("serverSettingsDialog")), nullptr) << "the dialog stays open";

    // A refused scheme or server test: the reason under its field, nothing written.
    const auto writes = argsOf("main_set_option").size();
    for (const char *api : {"HTTPS://x", "ftp://x"}) {
        SCOPED_TRACE(api);
        field("apiServer")->setText(QLatin1String(api));
        shown = toasts().size();
        press("ok");
        EXPECT_EQ(nextToast(shown), QStringLiteral("실패"));
        auto *error = find<QLabel>(QStringLiteral("apiServerError"));
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->text(), QStringLiteral("API 서버: http:// 또는 https://로 시작해야 합니다"));
    }
    // The core's test answers with a reason or with an empty text for a usable server. The reason
    // is shown as it comes. The number of writes stays as it was although the API address is valid
    // now, so the checks are finished before the first option is written.
    core::control::setReply("main_test_if_valid_server", Reply::ofValue("Invalid ID server"));
    field("apiServer")->setText(QStringLiteral("https://api.example.test"));
    shown = toasts().size();
    press("ok");
    EXPECT_EQ(nextToast(shown), QStringLiteral("실패"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("idServerError"))->text(), QStringLiteral("Invalid ID server"));
    EXPECT_EQ(argsOf("main_set_option").size(), writes);
    EXPECT_EQ(mainOption("api-server"), QStringLiteral("http://api.example.test"));

    // Usable again: OK stores, closes, says so and rebuilds the tab.
    core::control::setReply("main_test_if_valid_server", Reply::ofValue(""));
    shown = toasts().size();
    press("ok");
    EXPECT_EQ(nextToast(shown), QStringLiteral("성공"));
    EXPECT_EQ(mainOption("api-server"), QStringLiteral("https://api.example.test"));
    ASSERT_TRUE(pumpUntil([&] { return shownChild(root(), QStringLiteral("serverSettingsDialog")) == nullptr; }));
    ASSERT_TRUE(answered());
    // The import above stored "h/" as the ID server, which makes it a private one. rows() can be
    // read here because answered() has just found the card's part.
    EXPECT_NE(rows()->indexOf(QStringLiteral("disable-udp")), -1) << "a private server now: its rows come";
}

TEST_F(NetworkStartup, TheProxyIsTestedWithoutItsSchemeAndStoredWhole) {
    ASSERT_NE(start(), nullptr);
    ASSERT_NE(unlockedNetwork(), nullptr);
    const QString secret = QStringLiteral("proxy-secret-7731");
    tap("proxyTile");
    ASSERT_NE(find(QStringLiteral("socks5ProxyDialog")), nullptr);
    // Qt gives the keyboard focus in an active window. Where the test's window is not the active
    // one, the focus cannot be checked and the second half of the condition lets that pass.
    EXPECT_TRUE(pumpUntil([&] { return field("proxyServer")->hasFocus(); }) || !root()->isActiveWindow());
    EXPECT_EQ(field("proxyPassword")->echoMode(), QLineEdit::Password);
    QAction *eye = field("proxyPassword")->findChild<QAction *>(QStringLiteral("proxyPasswordEye"));
    ASSERT_NE(eye, nullptr);
    eye->trigger();
    EXPECT_EQ(field("proxyPassword")->echoMode(), QLineEdit::Normal) << "the eye shows the password";
    eye->trigger();
    EXPECT_EQ(field("proxyPassword")->echoMode(), QLineEdit::Password);

    core::control::setReply("main_test_if_valid_server", Reply::ofValue("Failed to connect"));
    field("proxyServer")->setText(QStringLiteral(" socks5://host:1080 "));
    field("proxyUsername")->setText(QStringLiteral(" kim "));
    field("proxyPassword")->setText(QStringLiteral("  ") + secret + QStringLiteral(" "));
    press("ok");
    auto *error = find<QLabel>(QStringLiteral("proxyServerError"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), QStringLiteral("Failed to connect"));
    EXPECT_EQ(argsOf("main_test_if_valid_server"), std::vector<json>{json::array({"host:1080", false})});
    EXPECT_TRUE(argsOf("main_set_socks").empty()) << "a refused address stores nothing";

    core::control::setReply("main_test_if_valid_server", Reply::ofValue(""));
    // Return in the server field does the same as OK. The fields still hold what was typed before
    // the refusal, so only the core's answer has changed between the two attempts.
    QTest::keyClick(field("proxyServer"), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return shownChild(root(), QStringLiteral("socks5ProxyDialog")) == nullptr; }));
    EXPECT_EQ(argsOf("main_set_socks"), std::vector<json>{json::array({"socks5://host:1080", "kim", secret.toStdString()})});
    const auto stored = finish(core().mainGetSocks());
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, (QStringList{"socks5://host:1080", "kim", secret}));

    // Opened again it shows the stored proxy; an empty server is stored without a test.
    tap("proxyTile");
    ASSERT_NE(find(QStringLiteral("socks5ProxyDialog")), nullptr);
    EXPECT_EQ(field("proxyServer")->text(), QStringLiteral("socks5://host:1080"));
    field("proxyServer")->clear();
    // With an empty server there is nothing to connect to, so the number of tests must not grow.
    // User name and password are still sent along with the empty address.
    const auto tests = argsOf("main_test_if_valid_server").size();
    press("ok");
    ASSERT_TRUE(pumpUntil([&] { return argsOf("main_set_socks").size() == 2; }));
    EXPECT_EQ(argsOf("main_set_socks").back(), json::array({"", "kim", secret.toStdString()}));
    EXPECT_EQ(argsOf("main_test_if_valid_server").size(), tests);

    // A store the core refuses keeps the dialog open with a word under the server.
    ASSERT_TRUE(pumpUntil([&] { return shownChild(root(), QStringLiteral("socks5ProxyDialog")) == nullptr; }));
    tap("proxyTile");
    ASSERT_NE(find(QStringLiteral("socks5ProxyDialog")), nullptr);
    field("proxyServer")->clear();
    core::control::setReply("main_set_socks", Reply::ofError("failed", "the store is read-only"));
    press("ok");
    // The journal records a store even when the core refuses it. The three calls are the full
    // proxy, the emptied one and this refused one.
    ASSERT_TRUE(pumpUntil([&] { return argsOf("main_set_socks").size() == 3; }));
    ASSERT_TRUE(pumpUntil([&] {
        auto *shown = shownChild<QLabel>(root(), QStringLiteral("proxyServerError"));
        return shown && shown->text() == QStringLiteral("실패");
    }));
    EXPECT_NE(shownChild(root(), QStringLiteral("socks5ProxyDialog")), nullptr) << "still open";
    for (const QString &line : harness.log().lines()) EXPECT_FALSE(line.contains(secret)) << line.toStdString();
}

TEST_F(NetworkStartup, AFixedProxyIsShownWithoutOk) {
    writeState({{"fixed-options", {"proxy-url"}}});
    ASSERT_NE(start(), nullptr);
    ASSERT_NE(unlockedNetwork(), nullptr);
    tap("proxyTile");
    ASSERT_NE(find(QStringLiteral("socks5ProxyDialog")), nullptr);
    EXPECT_EQ(shownChild(root(), QStringLiteral("ok")), nullptr);
    // Fixing the single key proxy-url makes the fields inert and takes OK away. The keys go to the
    // dialog itself, since disabled fields take none; Escape still closes it.
    EXPECT_FALSE(field("proxyServer")->isEnabled());
    EXPECT_FALSE(field("proxyPassword")->isEnabled());
    QTest::keyClick(find(QStringLiteral("socks5ProxyDialog")), Qt::Key_Return);
    settle();
    EXPECT_TRUE(argsOf("main_set_socks").empty()) << "Enter stores nothing either";
    QTest::keyClick(find(QStringLiteral("socks5ProxyDialog")), Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return shownChild(root(), QStringLiteral("socks5ProxyDialog")) == nullptr; }));
}

TEST_F(NetworkStartup, OwnersThatGoWhileTheCoreAnswersAreLeftAlone) {
    struct Case {
        const char *name;
        const char *slowOperation;
        json answer;
        std::function<void()> begin;  // leaves the slow call waiting
        // Rows whose late answer leaves nothing to see keep this default, which holds at once. The
        // others name what must still happen after the tab went, such as the dialog that opens or
        // the toast of the finished save.
        std::function<bool()> ended = [] { return true; };
    };
    const Case cases[] = {
        {"the public-server question", "main_is_using_public_server", false,
         [this] {
             // A change rebuilds the card, which asks again.
             find(QStringLiteral("allow-websocket"))->findChild<QCheckBox *>(QStringLiteral("switch"))->click();
         }},
        // The reads before the dialogs: they open in the window, which still stands.
        {"the server dialog's read", "main_get_options", "{}", [this] { tap("serverTile"); },
         [this] { return shownChild(root(), QStringLiteral("serverSettingsDialog")) != nullptr; }},
        {"the proxy dialog's read", "main_get_socks", json::array(), [this] { tap("proxyTile"); },
         [this] { return shownChild(root(), QStringLiteral("socks5ProxyDialog")) != nullptr; }},
        {"the proxy's test", "main_test_if_valid_server", "",
         [this] {
             tap("proxyTile");
             field("proxyServer")->setText(QStringLiteral("host:1080"));
             press("ok");
         }},
        {"the server save", "main_test_if_valid_server", "",
         [this] {
             openServerDialog();
             field("idServer")->setText(QStringLiteral("id.example.test"));
             press("ok");
         },
         // The save the user asked for goes on in the window and says so.
         [this] { return toasts().contains(QStringLiteral("성공")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        core::control::reset();
        ASSERT_NE(start(), nullptr);
        ASSERT_NE(unlockedNetwork(), nullptr);
        ASSERT_TRUE(answered());
        // The delay is set after the tab is up and has its first answer, so start-up is not slowed
        // and the count taken next leaves out the calls it made. Taking the owners away has to
        // wait until that count has grown, or there would be no answer under way to outlive them.
        core::control::setReply(c.slowOperation, Reply::ofValue(c.answer, 50));
        const auto before = argsOf(c.slowOperation).size();
        c.begin();
        ASSERT_TRUE(pumpUntil([&] { return argsOf(c.slowOperation).size() > before; }));
        harness.context()->dialogs.dismissAll();
        tabs().closeBy(QStringLiteral("Settings"));
        ASSERT_TRUE(pumpUntil([&] {
            settle();
            return settingsPage() == nullptr && harness.context()->dialogs.tags().isEmpty();
        }));
        // The answer comes after both went; nothing of them is touched then.
        awaitAnswerOf(c.slowOperation);
        ASSERT_TRUE(pumpUntil([&] { return c.ended(); }));
        EXPECT_TRUE(argsOf("main_set_socks").empty()) << "a proxy dialog given up stores nothing";
        harness.context()->dialogs.dismissAll();
    }
}

// Two account servers know the same user, so the logout counts show which one was addressed. It
// has to be the server the session belongs to, although the dialog is just storing another one.
TEST_F(NetworkStartup, ANewApiServerLogsOutAgainstTheOldOneOnly) {
    const json users = {{"users", json::array({{{"name", "ana"}, {"password", "pw-ana-5521"}}})}};
    MainWindowAccount account(users);
    QString newUrl;
    const auto second = account.startAnother(users, newUrl);
    ASSERT_NE(start(), nullptr);
    ASSERT_TRUE(MainWindowAccount::logInThroughHomePage(root(), QStringLiteral("ana"), QStringLiteral("pw-ana-5521")));
    ASSERT_NE(unlockedNetwork(), nullptr);
    const auto save = [&](const QString &api) {
        openServerDialog();
        EXPECT_EQ(field("apiServer")->text(), mainOption("api-server"));
        field("apiServer")->setText(api);
        const qsizetype shown = toasts().size();
        press("ok");
        EXPECT_EQ(nextToast(shown), QStringLiteral("성공"));
    };
    save(newUrl);
    EXPECT_EQ(account.server().count("POST", "/api/logout"), 1) << "logged out against the old server";
    EXPECT_EQ(second->count("POST", "/api/logout"), 0);

    // Logged in again, now at the new server: the same API server again logs nobody out.
    tabs().jumpTo(0);
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return shownChild(root(), QStringLiteral("accountLogin")) != nullptr;
    })) << "logged out";
    ASSERT_TRUE(MainWindowAccount::logInThroughHomePage(root(), QStringLiteral("ana"), QStringLiteral("pw-ana-5521")));
    EXPECT_EQ(second->count("POST", "/api/login"), 1) << "the new server serves the account";
    open(SettingsTabKey::network);
    // Saving the address that is already stored goes through and reports success, but it is no
    // change of server. Both counts stay where they were, 1 and 0.
    save(newUrl);
    EXPECT_EQ(account.server().count("POST", "/api/logout"), 1);
    EXPECT_EQ(second->count("POST", "/api/logout"), 0);
    // Called while both servers still stand: account and second are locals and go at the end of
    // the test.
    core::control::finishAccountRequests();
}

}  // namespace
