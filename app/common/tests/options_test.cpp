/*
 * Checks how on/off options turn into stored texts and back, and how CommonHelpers reads and
 * writes them through the core. The fake core keeps its calls as texts, so several tests compare
 * exactly what was asked or written and in which order. It is handed to the helpers and also
 * changed after they are made, which shows what they cache and what they ask again.
 */
#include "app/models/options.h"
#include "app/models/state_model.h"
#include "app/test_support/fake_shell_core.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

TEST(Option2Bool, YKeysNeedYAndOtherKeysNeedNotN) {
    struct Case {
        const char *key;
        const char *value;
        bool result;
    };
    // One group is on unless the value is "N", so even "x" counts as on. The other is on just for
    // an exact "Y", so "y" and an empty value are off. Audio, camera and session recording belong
    // to the second group despite their "enable-" names, which is why they must be tested before
    // the prefix.
    const Case cases[] = {
        {"enable-udp-punch", "", true},  // an "enable-" key defaults to on
        {"enable-keyboard", "", true},
        {"enable-keyboard", "N", false},
        {"enable-keyboard", "x", true},
        {"enable-audio", "", false},  // tested before the "enable-" prefix
        {"enable-camera", "", false},
        {"enable-record-session", "Y", true},
        {"allow-auto-disconnect", "", false},
        {"allow-auto-disconnect", "Y", true},
        {"allow-auto-disconnect", "y", false},  // exactly "Y"
        {"stop-service", "N", false},
        {"stop-service", "", false},
        {"direct-server", "Y", true},
        {"force-always-relay", "", false},
        {"theme", "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        EXPECT_EQ(option2bool(QString::fromLatin1(c.key), QString::fromLatin1(c.value)), c.result);
    }
}

TEST(Bool2Option, DefaultsDependOnTheClient) {
    struct Case {
        const char *key;
        bool value;
        const char *ordinary;
        const char *custom;
    };
    // An ordinary client stores a default as an empty text, while a custom client writes it out:
    // "enable-keyboard" on is "" for the first and "Y" for the second. Keys such as "enable-audio"
    // and "view-only" are written out for both.
    const Case cases[] = {
        {"enable-keyboard", true, "", "Y"},
        {"enable-keyboard", false, "N", "N"},
        {"allow-auto-disconnect", false, "", "N"},
        {"allow-auto-disconnect", true, "Y", "Y"},
        {"stop-service", false, "", "N"},
        {"enable-udp-punch", true, "Y", "Y"},
        {"enable-ipv6-punch", false, "N", "N"},
        {"enable-audio", true, "Y", "Y"},
        {"enable-audio", false, "N", "N"},
        {"view-only", true, "Y", "Y"},
        {"view-only", false, "N", "N"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.value ? " true" : " false"));
        const QString key = QString::fromLatin1(c.key);
        EXPECT_EQ(bool2option(key, c.value, OptionDefaults::forClient(false)), QString::fromLatin1(c.ordinary));
        EXPECT_EQ(bool2option(key, c.value, OptionDefaults::forClient(true)), QString::fromLatin1(c.custom));
        // What is written reads back as the value that was meant.
        EXPECT_EQ(option2bool(key, bool2option(key, c.value, OptionDefaults::forClient(false))), c.value);
    }
}

TEST(CommonHelpers, CachesTheClientKindAndANonEmptyAppName) {
    FakeShellCore core;
    core.customClient = true;
    core.appName = QString();
    CommonHelpers helpers(core, {});
    EXPECT_TRUE(helpers.isCustomClient());
    EXPECT_TRUE(helpers.isCustomClient());
    EXPECT_EQ(helpers.defaultOptionWhitelist(), QStringLiteral(","));
    // The kind was needed three times, twice directly and once for the whitelist default, and the
    // core was asked once.
    EXPECT_EQ(core.calls.count(QStringLiteral("is_custom_client()")), 1);

    // An empty name is not kept, so the next call asks the core again and finds the name set in
    // between. The third call is served from the cache, which makes two core calls for three
    // reads.
    EXPECT_EQ(helpers.appName(), QString());
    core.appName = QStringLiteral("Velto");
    EXPECT_EQ(helpers.appName(), QStringLiteral("Velto"));
    EXPECT_EQ(helpers.appName(), QStringLiteral("Velto"));
    EXPECT_EQ(core.calls.count(QStringLiteral("main_get_app_name_sync()")), 2);
}

TEST(CommonHelpers, WhitelistNotEmpty) {
    struct Case {
        const char *value;
        bool notEmpty;
    };
    // A lone "," is what a custom client uses as its default whitelist, so it counts as empty just
    // as "" does.
    for (const Case &c : {Case{"", false}, Case{",", false}, Case{"10.0.0.1", true}}) {
        SCOPED_TRACE(c.value);
        FakeShellCore core;
        core.options[QStringLiteral("whitelist")] = QString::fromLatin1(c.value);
        CommonHelpers helpers(core, {});
        EXPECT_EQ(helpers.whitelistNotEmpty(), c.notEmpty);
    }
}

TEST(CommonHelpers, BoolOptionWrappersWriteTheStoredForm) {
    FakeShellCore core;
    core.localOptions[QStringLiteral("enable-confirm-closing-tabs")] = QStringLiteral("N");
    CommonHelpers helpers(core, {});
    EXPECT_FALSE(helpers.mainGetLocalBoolOptionSync(QStringLiteral("enable-confirm-closing-tabs")));
    // Turning this option on is its default, so the ordinary client writes an empty text over the
    // stored "N".
    EXPECT_TRUE(QCoro::waitFor(helpers.mainSetLocalBoolOption(QStringLiteral("enable-confirm-closing-tabs"), true)));
    EXPECT_TRUE(QCoro::waitFor(helpers.mainSetBoolOption(QStringLiteral("allow-remote-restart"), false)));
    // The client kind decides the text to write, so it is asked before the first write, and the
    // second write uses the cached answer. The local read above leaves no entry in this list.
    EXPECT_EQ(core.calls, (QStringList{"is_custom_client()", "main_set_local_option(enable-confirm-closing-tabs, )",
                                       "main_set_option(allow-remote-restart, )"}));
    const auto read = QCoro::waitFor(helpers.mainGetBoolOption(QStringLiteral("allow-remote-restart")));
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(*read);
    EXPECT_FALSE(helpers.isOptionFixed(QStringLiteral("enable-keyboard")));
}

TEST(CommonHelpers, StartServiceAsksForRightsWhenInstalled) {
    struct Case {
        const char *why;
        bool installed;
        bool granted;
        bool isStart;
        QStringList calls;
    };
    // The option says "stop", so starting writes an empty text and stopping writes "Y". An
    // installed copy asks for rights before anything else, and a refusal ends the work there,
    // before the client kind is even looked up.
    const Case cases[] = {
        {"portable: no prompt", false, true, false, {"is_custom_client()", "main_set_option(stop-service, Y)"}},
        {"installed, granted", true, true, true,
         {"main_check_super_user_permission()", "is_custom_client()", "main_set_option(stop-service, )"}},
        {"installed, refused: nothing written", true, false, false, {"main_check_super_user_permission()"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        FakeShellCore core;
        core.installed = c.installed;
        core.superUserGranted = c.granted;
        int shown = 0;
        // Counts how often the window is asked to show itself again. The counter is captured by
        // reference and outlives the helpers.
        CommonHelpers helpers(core, [&shown]() -> QCoro::Task<> {
            ++shown;
            co_return;
        });
        QCoro::waitFor(helpers.start_service(c.isStart));
        EXPECT_EQ(core.calls, c.calls);
        // The count is 1 after a refusal too, because the window has to return whatever the answer
        // to the prompt was.
        EXPECT_EQ(shown, c.installed ? 1 : 0);  // the window comes back after the prompt
    }
}

TEST(CommonHelpers, VersionCmpIsTheDifferenceOfTheNumbers) {
    FakeShellCore core;
    // The core supplies the number for each version. 1.2.0 against 1.3.8 gives 1002000 - 1003008 =
    // -1008, and the tests look at the sign alone.
    core.versionNumbers = {{"1.3.8", 1003008}, {"1.2.0", 1002000}};
    CommonHelpers helpers(core, {});
    EXPECT_LT(helpers.versionCmp(QStringLiteral("1.2.0"), QStringLiteral("1.3.8")), 0);
    EXPECT_EQ(helpers.versionCmp(QStringLiteral("1.3.8"), QStringLiteral("1.3.8")), 0);
    EXPECT_GT(helpers.versionCmp(QStringLiteral("1.3.8"), QStringLiteral("1.2.0")), 0);
}

TEST(CommonHelpers, InputSourceUi) {
    FakeShellCore core;
    StateGlobal state(core, {});
    CommonHelpers helpers(core, {});
    EXPECT_FALSE(helpers.isInputSourceUi(state));
    // The source is changed before a second StateGlobal is made, so the new state starts from the
    // new source.
    core.inputSource = QStringLiteral("Input source 2");
    StateGlobal fresh(core, {});
    EXPECT_TRUE(helpers.isInputSourceUi(fresh));
}

}  // namespace
