// The install window through App's entry ("--install") over the core stand-in: the
// options it proposes, the enterprise configuration (read back, from a file, by hand),
// the install call with its failure, the pickers and the window's close.
#include "app/desktop/pages/install_page.h"
#include "app/startup/window_context.h"
#include "app/test_support/core_journal.h"
#include "app/test_support/event_pump.h"
#include "app/test_support/startup_harness.h"
#include "platform/core/control.h"
#include "platform/core/stand_in.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using core::control::Reply;

// The key of every configuration here that is meant to be accepted. It has to come back from the
// options unchanged.
const std::string kKey = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_AbCdE";

// Answers the pickers as the test tells it; counts the browser's addresses.
class AnsweringPlatform : public InstallPlatform {
public:
    // Answers before it returns, with whatever the test has put into file at that moment.
    void pickJsonFile(QWidget *, std::function<void(std::optional<PickedFile>)> done) override { done(file); }
    // Keeps the folder the page proposed, so that a test can check where the picker would have
    // opened.
    void pickFolder(QWidget *, QString start, std::function<void(std::optional<QString>)> done) override {
        folderStart = start;
        done(folder);
    }
    void openUrl(const QString &address) override { opened.append(address); }

    // Empty, here as in folder, stands for a user who cancels the picker; that is the state a test
    // begins with.
    std::optional<PickedFile> file;
    std::optional<QString> folder;
    QString folderStart;
    QStringList opened;
};

class InstallWindowForm : public ::testing::Test {
protected:
    void SetUp() override {
        core::control::reset();
        core::control::resetAnswers();
    }
    // Replies set here, such as a failing install, must not last into the next test of the same
    // process.
    void TearDown() override { core::control::resetAnswers(); }

    // May be called again in a test: the new page then reads the options written since. Returns
    // null if the window or its page did not come up.
    InstallPageBody *start() {
        const StartedWindow started = harness.start({"--install"});
        body = started.root ? started.root->findChild<InstallPageBody *>() : nullptr;
        // Each start makes a new page, so the answering platform is handed over each time. Tests
        // change its file and folder after this call and the page sees the change.
        if (body) body->usePlatform(platform);
        return body;
    }
    // Taken from the harness at each call, so it belongs to the window running now. It must not be
    // used once the window has ended.
    bridge::HarbinetImpl &core() { return harness.context()->hub.ffiBind(); }
    // Reads the option map as the core holds it, not as the page shows it. A failed read counts as
    // an empty map.
    json options() { return json::parse(core().mainGetOptionsSync().value_or(QStringLiteral("{}")).toStdString()); }
    // Writes through the same bridge call as the page and so appears in the journal too. Tests
    // take their journal mark after such writes to leave them out.
    void setOption(const char *key, const std::string &value) {
        ASSERT_TRUE(finish(core().mainSetOption(QString::fromUtf8(key), QString::fromStdString(value))));
    }
    // Pumps events until a widget of this name and type is visible, which lets a test use a dialog
    // right after the click that opens it. If none appears the result is null. Where several are
    // visible, the last one found is returned.
    template <class W = QPushButton>
    W *find(const char *name) {
        W *found = nullptr;
        // The visible one: a closed dialog's widgets may still wait for their deletion.
        pumpUntil([&] {
            for (W *w : harness.root()->findChildren<W *>(QString::fromUtf8(name)))
                if (w->isVisible()) found = w;
            return found != nullptr;
        });
        return found;
    }
    // Does not wait and does not ask for visibility, so it may return a closed dialog that is
    // still to be deleted.
    QWidget *errorDialog() { return harness.root()->findChild<QWidget *>(QStringLiteral("enterpriseConfigErrorDialog")); }

    StartupHarness harness;
    AnsweringPlatform platform;
    InstallPageBody *body = nullptr;
};

TEST_F(InstallWindowForm, AFailedInstallShowsItsErrorAndPutsTheEarlierServersBack) {
    // The device already has servers of an earlier installation, one without a port.
    ASSERT_NE(start(), nullptr);
    // The first start serves to reach the core's bridge; its page was built before these options
    // existed. The second start below is the one that finds them.
    setOption("custom-rendezvous-server", "old-id");
    setOption("relay-server", "old-relay:21117");
    setOption("key", kKey);
    setOption("api-server", "https://old.example.test");
    setOption("allow-auto-disconnect", "Y");
    // The new page takes the stored servers as its enterprise configuration. No customer name is
    // stored, so it gives them a general title and the source "existing".
    ASSERT_NE(start(), nullptr);
    ASSERT_TRUE(body->enterpriseConfig());
    EXPECT_EQ(body->enterpriseConfig()->companyName(), QStringLiteral("기존 기업 설정"));
    EXPECT_EQ(body->enterpriseSource(), QStringLiteral("existing"));
    EXPECT_EQ(find<QLabel>("enterpriseSummary")->toolTip(), QStringLiteral("기존 기업 설정 · 설정 완료"));
    const std::size_t from = core::control::journal().size();

    find("acceptAndInstall")->click();
    ASSERT_TRUE(pumpUntil([&] { return errorDialog() != nullptr; }));
    // Written key by key, the stored ID server with its default port; never the whole map.
    const auto sets = journalCalls("main_set_option", from);
    // At least six, because the writes that put the old values back follow in the same journal.
    // The six installing writes come first, in a fixed order: the ID server at 0, the customer
    // name at 4 and the source at 5.
    ASSERT_GE(sets.size(), 6u);
    EXPECT_EQ(sets[0].args.dump(), json::array({"custom-rendezvous-server", "old-id:21116"}).dump());
    EXPECT_EQ(sets[4].args.dump(), json::array({"enterprise-customer-name", "기존 기업 설정"}).dump());
    EXPECT_EQ(sets[5].args.dump(), json::array({"enterprise-config-source", "existing"}).dump());
    EXPECT_TRUE(journalCalls("main_set_options", from).empty());
    const auto installs = journalCalls("install_install_me", from);
    ASSERT_EQ(installs.size(), 1u);
    // Each shortcut adds its word with a blank before it, which is why the text begins with one.
    // With both off it is empty.
    EXPECT_EQ(installs[0].args[0], " startmenu desktopicon");
    EXPECT_EQ(installs[0].args[1], body->installPath().toStdString());

    const json after = options();
    // The old value returns exactly as it was, "old-id" and not the "old-id:21116" written for the
    // install.
    EXPECT_EQ(after.value("custom-rendezvous-server", ""), "old-id");
    EXPECT_EQ(after.value("api-server", ""), "https://old.example.test");
    // These two keys did not exist before the install, so putting things back means that they are
    // absent again, not that they hold some default.
    EXPECT_FALSE(after.contains("enterprise-customer-name"));
    EXPECT_FALSE(after.contains("enterprise-config-source"));
    // An option the install does not deal with has to come through both rounds of writing
    // untouched.
    EXPECT_EQ(after.value("allow-auto-disconnect", ""), "Y");
    EXPECT_TRUE(errorDialog()->findChild<QLabel *>(QStringLiteral("enterpriseErrorText"))->text().contains(QStringLiteral("core stand-in")));
    // The title is looked for among all labels of the dialog, since its position there does not
    // matter.
    bool titled = false;
    for (QLabel *label : errorDialog()->findChildren<QLabel *>()) titled |= label->text() == QStringLiteral("잘못된 기업 설정");
    EXPECT_TRUE(titled);
    // The page becomes usable again after the failure; the wait covers the time it takes to put
    // the servers back.
    ASSERT_TRUE(pumpUntil([&] { return find("acceptAndInstall")->isEnabled(); }));
    for (const char *name : {"changePath", "cancel", "runWithoutInstall", "enterpriseSettings"}) EXPECT_TRUE(find(name)->isEnabled()) << name;
    EXPECT_EQ(harness.root()->findChild<QWidget *>(QStringLiteral("installProgress")), nullptr);
}

TEST_F(InstallWindowForm, AJsonFileInstallWritesItsServersAndHandsOverTheShortcuts) {
    // An empty value instead of an error: the core has accepted the install.
    core::control::setReply("install_install_me", Reply::ofValue(nullptr));
    ASSERT_NE(start(), nullptr);
    // An API server alone does not make an existing enterprise configuration. It is stored to show
    // that installing removes it when the chosen file has none.
    setOption("api-server", "https://old.example.test");
    EXPECT_FALSE(body->enterpriseConfig());
    EXPECT_EQ(find<QLabel>("enterpriseStatus")->text(), QStringLiteral("미설정"));
    // The nested form, with customer and servers as objects. Other tests use the flat form with
    // customerName beside the servers, and both have to be read.
    platform.file = InstallPlatform::PickedFile{
        QStringLiteral("acme.json"),
        QByteArray::fromStdString(json{{"customer", {{"name", "Acme"}}}, {"servers", {{"idServer", "id.acme.test"}, {"relayServer", "relay.acme.test"}, {"key", kKey}}}}.dump())};
    find("enterpriseSettings")->click();
    find("jsonFileTile")->click();
    ASSERT_TRUE(pumpUntil([&] { return body->enterpriseConfig().has_value(); }));
    // The source is the word "json" and the file's name, and is stored with the options when
    // installing.
    EXPECT_EQ(body->enterpriseSource(), QStringLiteral("json:acme.json"));
    // Both shortcuts off: the empty options text.
    find<QCheckBox>("startMenuOption")->click();
    find<QCheckBox>("desktopIconOption")->click();
    // Both options start out on, so one click on each turns them off.
    EXPECT_EQ(body->installOptionsText(), QString());
    const std::size_t from = core::control::journal().size();
    find("acceptAndInstall")->click();
    ASSERT_TRUE(pumpUntil([&] { return !journalCalls("install_install_me", from).empty(); }));
    EXPECT_EQ(journalCalls("install_install_me", from)[0].args[0], "");
    const json after = options();
    // The file names hosts without ports. The defaults differ: 21116 is added to the ID server and
    // 21117 to the relay.
    EXPECT_EQ(after.value("custom-rendezvous-server", ""), "id.acme.test:21116");
    EXPECT_EQ(after.value("relay-server", ""), "relay.acme.test:21117");
    EXPECT_EQ(after.value("key", ""), kKey);
    // The old address must not survive beside the new servers, or the device would mix two
    // configurations.
    EXPECT_FALSE(after.contains("api-server"));
    EXPECT_EQ(after.value("enterprise-customer-name", ""), "Acme");
    EXPECT_EQ(after.value("enterprise-config-source", ""), "json:acme.json");
    // Installing goes on in the core: the page stays busy.
    drainPosted();
    // A successful answer does not end the busy state, unlike a failed one: the buttons and
    // options stay disabled and the progress stays visible.
    EXPECT_FALSE(body->buttonsEnabled());
    EXPECT_NE(find<QWidget>("installProgress"), nullptr);
    EXPECT_FALSE(find("cancel")->isEnabled());
    EXPECT_FALSE(find<QCheckBox>("startMenuOption")->isEnabled());
    EXPECT_EQ(errorDialog(), nullptr);
}

TEST_F(InstallWindowForm, ABadFileOrManualEntryIsRefusedAndAppliedOnlyWhenValid) {
    ASSERT_NE(start(), nullptr);
    // Valid JSON with a version that is not supported, so the refusal comes from the content and
    // not from parsing.
    platform.file = InstallPlatform::PickedFile{QStringLiteral("bad.json"), QByteArrayLiteral("{\"schemaVersion\": 2}")};
    find("enterpriseSettings")->click();
    find("jsonFileTile")->click();
    ASSERT_TRUE(pumpUntil([&] { return errorDialog() != nullptr; }));
    EXPECT_EQ(errorDialog()->findChild<QLabel *>(QStringLiteral("enterpriseErrorText"))->text(), QStringLiteral("Only schemaVersion 1 is supported."));
    EXPECT_FALSE(body->enterpriseConfig());
    find("ok")->click();

    find("enterpriseSettings")->click();
    find("manualTile")->click();
    // All but the company name is filled in. The first attempt to apply must therefore fail on
    // that field and leave the page without a configuration.
    find<QLineEdit>("idServer")->setText(QStringLiteral("id"));
    find<QLineEdit>("relayServer")->setText(QStringLiteral("relay"));
    find<QPlainTextEdit>("serverKey")->setPlainText(QString::fromStdString(kKey));
    find("apply")->click();
    // The refusal has no later effect to wait for, so the posted events are run before the message
    // is read.
    drainPosted();
    EXPECT_EQ(find<QLabel>("enterpriseError")->text(), QStringLiteral("기업명을 입력해 주세요."));
    EXPECT_FALSE(body->enterpriseConfig());
    // Only the name is added. The second attempt succeeds only if the refused dialog stayed open
    // and kept the other entries.
    find<QLineEdit>("companyName")->setText(QStringLiteral("Acme"));
    find("apply")->click();
    ASSERT_TRUE(pumpUntil([&] { return body->enterpriseConfig().has_value(); }));
    EXPECT_EQ(body->enterpriseSource(), QStringLiteral("manual"));
    EXPECT_EQ(body->enterpriseConfig()->idServer(), QStringLiteral("id:21116"));
    // Clearing has to remove the source together with the configuration, or a later install could
    // record where a dropped configuration came from.
    find<QToolButton>("enterpriseClear")->click();
    ASSERT_TRUE(pumpUntil([&] { return !body->enterpriseConfig(); }));
    EXPECT_EQ(body->enterpriseSource(), QString());
}

// The picked file is read through the window's own reader: a file that cannot be opened
// or is too large shows the error dialog like a bad file, where it once acted as Cancel.
TEST_F(InstallWindowForm, AFileThatCannotBeReadShowsTheErrorDialog) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A folder with the name of a JSON file: it exists but cannot be opened for reading as a file,
    // whatever rights the user running the test has.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("folder.json")));
    QFile big(folder.filePath(QStringLiteral("big.json")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // One byte over the limit. It holds only blanks, but the expected message is about the size,
    // so the size has to be checked before the content.
    big.write(QByteArray(kMaxEnterpriseFileBytes + 1, ' '));
    big.close();
    struct Case {
        const char *file;
        // The first two messages end with the system's reason, which differs between platforms, so
        // only the start is compared.
        QString error;  // the start of the dialog's text
    };
    const Case cases[] = {
        {"folder.json", QStringLiteral("The file could not be opened: ")},
        {"missing.json", QStringLiteral("The file could not be opened: ")},
        {"big.json", QStringLiteral("The file is larger than 1024 KiB.")},
    };
    ASSERT_NE(start(), nullptr);
    // Unlike errorDialog(), this asks for visibility. The dialog of the former case may still
    // exist after it was closed and would otherwise pass for the new one.
    const auto shownError = [&] {
        for (QWidget *dialog : harness.root()->findChildren<QWidget *>(QStringLiteral("enterpriseConfigErrorDialog")))
            if (dialog->isVisible()) return dialog;
        // The cast gives both returns of the lambda the same type; a bare nullptr would not
        // compile here.
        return static_cast<QWidget *>(nullptr);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // The real reader runs on the real file and its result goes through the answering picker,
        // so reading and error dialog are tested together.
        platform.file = readPickedJsonFile(folder.filePath(QLatin1String(c.file)));
        find("enterpriseSettings")->click();
        find("jsonFileTile")->click();
        ASSERT_TRUE(pumpUntil([&] { return shownError() != nullptr; }));
        const QString text = shownError()->findChild<QLabel *>(QStringLiteral("enterpriseErrorText"))->text();
        EXPECT_TRUE(text.startsWith(c.error)) << text.toStdString();
        EXPECT_FALSE(body->enterpriseConfig());
        find("ok")->click();
        // The dialog has to be gone before the next round, or that round's wait would end at once
        // on the old text.
        ASSERT_TRUE(pumpUntil([&] { return shownError() == nullptr; }));
    }

    // A company name that reads like markup shows in the summary's tooltip as written.
    QFile markup(folder.filePath(QStringLiteral("markup.json")));
    ASSERT_TRUE(markup.open(QIODevice::WriteOnly));
    markup.write(QByteArray::fromStdString(json{{"customerName", "<b>Acme</b>"}, {"idServer", "id"}, {"relayServer", "relay"}, {"key", kKey}}.dump()));
    markup.close();
    platform.file = readPickedJsonFile(markup.fileName());
    find("enterpriseSettings")->click();
    find("jsonFileTile")->click();
    ASSERT_TRUE(pumpUntil([&] { return body->enterpriseConfig().has_value(); }));
    QTextDocument shown;
    // Reads the tooltip the way Qt displays rich text. If the name were not escaped, the tags
    // would be taken as markup and the plain text would read "Acme · 설정 완료".
    shown.setHtml(find<QLabel>("enterpriseSummary")->toolTip());
    EXPECT_EQ(shown.toPlainText(), QStringLiteral("<b>Acme</b> · 설정 완료"));
}

TEST_F(InstallWindowForm, TheCoresProposalsAndThePickers) {
    // The two values differ in type on purpose: "0" as text turns the shortcut off, the number 0
    // does not, so the start menu is off and the desktop icon on.
    core::control::setReply("install_install_options", Reply::ofValue(json{{"STARTMENUSHORTCUTS", "0"}, {"DESKTOPSHORTCUTS", 0}}.dump()));
    core::control::setReply("install_show_run_without_install", Reply::ofValue(true));
    ASSERT_NE(start(), nullptr);
    EXPECT_FALSE(body->startMenu());  // only the text "0" is off
    EXPECT_TRUE(body->desktopIcon());
    EXPECT_EQ(body->installOptionsText(), QStringLiteral(" desktopicon"));
    // With true as the reply the page has no such button, while the failed-install test, which
    // sets no reply, finds it. The search is direct because find() would wait for a widget that is
    // not to come.
    EXPECT_EQ(harness.root()->findChild<QPushButton *>(QStringLiteral("runWithoutInstall")), nullptr);
    const QString proposed = body->installPath();
    // No folder is set in the platform yet, so the picker answers as cancelled and the proposed
    // path has to remain.
    find("changePath")->click();  // cancelled
    drainPosted();
    EXPECT_EQ(platform.folderStart, proposed);
    EXPECT_EQ(body->installPath(), proposed);
    // The user picks a parent folder and the page adds its own folder name to it: "/opt/apps"
    // becomes "/opt/apps/Velto".
    platform.folder = QStringLiteral("/opt/apps");
    find("changePath")->click();
    ASSERT_TRUE(pumpUntil([&] { return body->installPath() == QStringLiteral("/opt/apps/Velto"); }));
    // The path and the field that shows it are waited for separately, since the field need not
    // change in the same step.
    ASSERT_TRUE(pumpUntil([&] { return find<QLineEdit>("installPath")->text() == QStringLiteral("/opt/apps/Velto"); }));
    QPushButton *link = find("licenceLink");
    QWidget *notice = harness.root()->findChild<QWidget *>(QStringLiteral("agreementNotice"));
    ASSERT_TRUE(link && notice);
    // Positions are right only after the layout has run, so the posted events are handled before
    // the link is measured.
    drainPosted();
    EXPECT_LT(link->mapTo(notice, QPoint(0, 0)).x(), notice->width() / 4) << "under the text, at its start";
    link->click();
    EXPECT_EQ(platform.opened, QStringList{QString::fromUtf8(kPrivacyPolicyUrl)});
}

TEST_F(InstallWindowForm, ThePageEndingWhileTheOptionsAreWrittenLeavesThemAsTheyWere) {
    ASSERT_NE(start(), nullptr);
    platform.file = InstallPlatform::PickedFile{
        QStringLiteral("acme.json"), QByteArray::fromStdString(json{{"customerName", "Acme"}, {"idServer", "id"}, {"relayServer", "relay"}, {"key", kKey}}.dump())};
    find("enterpriseSettings")->click();
    find("jsonFileTile")->click();
    ASSERT_TRUE(pumpUntil([&] { return body->enterpriseConfig().has_value(); }));
    const std::size_t from = core::control::journal().size();
    find("acceptAndInstall")->click();  // now waits on the options
    // Deletes the page alone; the window and its bridge live on. That is what allows the earlier
    // values to be written back here, in contrast to the test in which the whole window ends.
    delete harness.root()->findChild<InstallPage *>();
    // Twelve are the six values written for the install and the six that undo them. The round of
    // writing is finished first and then reversed, even though the page is gone.
    ASSERT_TRUE(pumpUntil([&] { return journalCalls("main_set_option", from).size() >= 12; }));
    drainPosted();
    EXPECT_TRUE(journalCalls("install_install_me", from).empty());
    const json after = options();
    EXPECT_FALSE(after.contains("custom-rendezvous-server"));
    EXPECT_FALSE(after.contains("enterprise-customer-name"));
}

// The window (its core bridge with it) ends while the servers are written, while the
// core installs, or while the earlier servers are put back: the waits that wake with the
// bridge's end ask nothing more of it.
TEST_F(InstallWindowForm, TheWindowEndingWhileTheServersAreWrittenOrPutBackAsksTheCoreNothingMore) {
    // The three moments at which work is waiting on the bridge: for the answer to a write, for the
    // install, and for the answer to a write that puts a value back.
    enum class End { writing, installing, restoring };
    for (const End end : {End::writing, End::installing, End::restoring}) {
        SCOPED_TRACE(static_cast<int>(end));
        // Clears the replies of the former round. Without this the delay set for writing would
        // also slow the writes of the installing round.
        core::control::reset();
        core::control::resetAnswers();
        ASSERT_NE(start(), nullptr);
        platform.file = InstallPlatform::PickedFile{
            QStringLiteral("acme.json"), QByteArray::fromStdString(json{{"customerName", "Acme"}, {"idServer", "id"}, {"relayServer", "relay"}, {"key", kKey}}.dump())};
        find("enterpriseSettings")->click();
        find("jsonFileTile")->click();
        ASSERT_TRUE(pumpUntil([&] { return body->enterpriseConfig().has_value(); }));
        // Each write answers a while later, so the one that went out last is still under
        // way when the window ends; the install answers never while installing.
        if (end != End::installing) core::control::setReply("main_set_option", Reply::ofValue(nullptr, 100));
        // Ten minutes, far beyond the length of the test, so the window is sure to end while the
        // install is unanswered.
        if (end == End::installing) core::control::setReply("install_install_me", Reply::ofValue(nullptr, 600000));
        if (end == End::restoring) core::control::setReply("install_install_me", Reply::ofError("failed", "the disk is full"));
        const std::size_t from = core::control::journal().size();
        find("acceptAndInstall")->click();
        // The second write is under way at 2. At 6 all values are written and the install may
        // start. At 8 the six are written and the second of those put back is under way.
        const std::size_t writes = end == End::writing ? 2 : end == End::restoring ? 8 : 6;
        ASSERT_TRUE(pumpUntil([&] {
            // The count of writes does not tell whether the install was asked for, so the
            // installing round waits for that call as well.
            return journalCalls("main_set_option", from).size() >= writes &&
                   (end != End::installing || !journalCalls("install_install_me", from).empty());
        }));
        // Counted just before the end, as another write may have gone out since the wait was met.
        // An equal count afterwards shows that nothing woke up and went on writing.
        const std::size_t sent = journalCalls("main_set_option", from).size();
        harness.end();
        EXPECT_EQ(journalCalls("main_set_option", from).size(), sent) << "no write after the window's end";
        // The install is asked for only after all six writes, so a window that ends at the second
        // never gets there.
        EXPECT_EQ(journalCalls("install_install_me", from).size(), end == End::writing ? 0u : 1u);
    }
}

// The user closes the window while an install writes the enterprise servers, or while
// the core installs and then fails: the window ends only once the servers are the earlier
// ones again, and no install starts after the close; a successful install keeps them.
// A host lets its window close once, so each case has a window host of its own.
class InstallWindowClose : public InstallWindowForm {
protected:
    enum class Close { writing, failingInstall, succeedingInstall };
    // Starts an install, closes the window at the chosen moment, waits until the host is told to
    // close, and compares the writes before and after that. The number of writes tells the
    // outcome: 6 when the servers stay, 12 when they were put back.
    void closeDuringInstall(Close when) {
        ASSERT_NE(start(), nullptr);
        platform.file = InstallPlatform::PickedFile{
            QStringLiteral("acme.json"), QByteArray::fromStdString(json{{"customerName", "Acme"}, {"idServer", "id"}, {"relayServer", "relay"}, {"key", kKey}}.dump())};
        find("enterpriseSettings")->click();
        find("jsonFileTile")->click();
        ASSERT_TRUE(pumpUntil([&] { return body->enterpriseConfig().has_value(); }));
        Reply install = when == Close::succeedingInstall ? Reply::ofValue(nullptr) : Reply::ofError("failed", "the disk is full");
        install.delayMs = 100;  // the close comes while the core installs
        core::control::setReply("install_install_me", install);
        // Each write answers a while later: the close comes between two of them.
        if (when == Close::writing) core::control::setReply("main_set_option", Reply::ofValue(nullptr, 100));
        const std::size_t from = core::control::journal().size();
        // The host has a journal of its own. Commands from the start of the window lie before this
        // mark and are not taken for the close.
        const std::size_t hostFrom = harness.host().controlJournal().size();
        find("acceptAndInstall")->click();
        ASSERT_TRUE(pumpUntil([&] {
            return when == Close::writing ? journalCalls("main_set_option", from).size() >= 2 : !journalCalls("install_install_me", from).empty();
        }));
        // Asks for the close as a user would. The window may not end yet: the host's "close"
        // command, awaited below, is what shows that it was let go.
        harness.root()->close();
        std::size_t writesAtClose = 0;
        ASSERT_TRUE(pumpUntil([&] {
            const auto &host = harness.host().controlJournal();
            for (std::size_t i = hostFrom; i < host.size(); ++i)
                if (host[i].command == "close") {
                    // Taken when the command is first seen. The total is counted again after the
                    // remaining events, and a higher number would mean a write that came after the
                    // window was let go.
                    writesAtClose = journalCalls("main_set_option", from).size();
                    return true;
                }
            return false;
        })) << "the window ends";
        drainPosted();
        const auto writes = journalCalls("main_set_option", from);
        EXPECT_EQ(writesAtClose, writes.size()) << "nothing is written after the window's end";
        EXPECT_EQ(journalCalls("install_install_me", from).size(), when == Close::writing ? 0u : 1u);
        if (when == Close::succeedingInstall) {
            EXPECT_EQ(writes.size(), 6u);
            EXPECT_EQ(options().value("enterprise-customer-name", ""), "Acme") << "installed: the servers stay";
            return;
        }
        ASSERT_EQ(writes.size(), 12u) << "all six written, then all six put back";
        // The device had no servers before, so each of the six is put back as an empty text, which
        // removes the key. With earlier servers the old values would stand here.
        for (std::size_t i = 6; i < 12; ++i) EXPECT_EQ(writes[i].args[1], "") << writes[i].args.dump();
        // A failed install must also leave the stored options without the new servers, not just
        // show the right calls in the journal.
        if (when == Close::failingInstall) {
            const json after = options();
            EXPECT_FALSE(after.contains("custom-rendezvous-server"));
            EXPECT_FALSE(after.contains("enterprise-customer-name"));
        }
    }
};

TEST_F(InstallWindowClose, WhileTheServersAreWrittenPutsThemBackAndInstallsNothing) { closeDuringInstall(Close::writing); }
TEST_F(InstallWindowClose, WhileAnInstallThatFailsPutsTheServersBackFirst) { closeDuringInstall(Close::failingInstall); }
TEST_F(InstallWindowClose, WhileAnInstallThatSucceedsKeepsTheServers) { closeDuringInstall(Close::succeedingInstall); }

TEST_F(InstallWindowForm, CancelClosesTheGlobalBundleBeforeTheWindow) {
    ASSERT_NE(start(), nullptr);
    // A guarded pointer, because the bundle may be deleted while the window ends; it then turns
    // null and can still be tested.
    const QPointer<FFI> global = harness.context()->globalFFI();
    ASSERT_NE(global, nullptr);
    ASSERT_FALSE(global->closed());
    const std::size_t from = harness.host().controlJournal().size();
    find("cancel")->click();
    // Cancel asks the host to close; the prevented close comes back as the window's event,
    // and only once the bundle has closed may the window end.
    std::vector<std::string> commands;
    bool closedFirst = false;
    ASSERT_TRUE(pumpUntil([&] {
        // The condition is evaluated again and again, and each time it gathers the commands anew
        // from the mark, so the list has to be emptied first.
        commands.clear();
        const auto &journal = harness.host().controlJournal();
        for (std::size_t i = from; i < journal.size(); ++i)
            if (journal[i].command == "close" || journal[i].command == "set_prevent_close") commands.push_back(journal[i].command);
        // Until the third command the close is still being held back. At that point the state of
        // the bundle is read, in the same pass that first sees the command.
        if (commands.size() < 3) return false;
        closedFirst = global && global->closed() && global->id().isEmpty();
        return true;
    }));
    // The first close is the one Cancel asks for and is held back. Then the hold is lifted, and
    // the second close ends the window.
    EXPECT_EQ(commands, (std::vector<std::string>{"close", "set_prevent_close", "close"}));
    EXPECT_TRUE(closedFirst) << "the global bundle had closed when the window was let go";
    EXPECT_TRUE(harness.log().has(QStringLiteral("the global bundle closed: the install window ends")));
}

}  // namespace
