// The core stand-in against the real service (started as the service harness starts it,
// staged beside this program; for the refusal, a copy runs as a sibling of another name).
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/core/control.h"
#include "platform/core/stand_in.h"
#include "platform/core/tests/core_test_support.h"
#include "platform/core/tests/service_harness.h"
#include "service/libs/zub_common/src/config_paths.h"
#include "service/libs/zub_common/src/config_records.h"
#include "service/libs/zub_common/src/credentials.h"

extern "C" {
// The entries that take a port answer through the post function. Those that return a
// WireSyncReturn answer directly and go through syncResult(), not call(), which counts posted
// answers.
void wire_main_get_option(int64_t port, wire_uint_8_list *key);
void wire_main_set_option(int64_t port, wire_uint_8_list *key, wire_uint_8_list *value);
void wire_main_get_common(int64_t port, wire_uint_8_list *key);
void wire_main_get_my_id(int64_t port);
void wire_main_change_id(int64_t port, wire_uint_8_list *newId);
void wire_main_get_async_status(int64_t port);
void wire_main_get_permanent_password(int64_t port);
WireSyncReturn wire_main_get_unlock_pin();
WireSyncReturn wire_main_set_unlock_pin(wire_uint_8_list *pin);
void wire_main_get_socks(int64_t port);
void wire_main_set_socks(int64_t port, wire_uint_8_list *proxy, wire_uint_8_list *username, wire_uint_8_list *password);
}

namespace {

namespace stdfs = std::filesystem;
using json = nlohmann::json;
using coretest::bytes;
using coretest::kPort;
using coretest::posted;
using coretest::syncResult;
using servicetest::everyFile;
using servicetest::readAll;
using servicetest::Service;
using servicetest::socketPath;

// The mode of the copy that runs under a name the service does not admit.
constexpr std::string_view kRefusedWrite = "--refused-write";
constexpr std::string_view kPassword = "Abcdefg1";

// The value of a posted answer "[0, value]".
std::string answerOf(const std::string &text) {
    // "[0, null]" has 9 characters; less the 4 in front and the bracket behind, 4 remain: "null".
    // "[0, ]" gives the empty text. Text of another shape comes back marked, so the comparison in
    // the test fails and shows it.
    constexpr std::string_view kValue = "[0, ";
    if (!text.starts_with(kValue) || !text.ends_with("]")) return "not a value: " + text;
    return text.substr(kValue.size(), text.size() - kValue.size() - 1);
}

class ServiceSync : public coretest::CoreStandIn {
protected:
    void SetUp() override {
        // A skip leaves SetUp() before m_service exists, and TearDown() takes the null pointer as
        // the sign that there is nothing to undo.
        if (::geteuid() != 0) GTEST_SKIP() << "the service's folder and peer checks need root";
        if (servicetest::stagedFolder().empty()) GTEST_SKIP() << "runs only staged beside the service (see main)";
        CoreStandIn::SetUp();
        m_app = zub_common::app_name_global();
        ::setenv("HARBINET_SERVICE_SOCKET", socketPath(m_app).c_str(), 1);
        m_service = std::make_unique<Service>(m_app, m_dir / "home", m_dir / "log");
        m_stderr = std::make_unique<servicetest::StderrCapture>(m_dir / "core-stderr.txt");
    }
    void TearDown() override {
        if (!m_service) return;
        // Standard error is put back and the service ended before the base class removes the
        // folder that holds their files. The socket's folder lies outside m_dir, so it is removed
        // by itself.
        m_stderr.reset();
        m_service.reset();
        stdfs::remove_all(stdfs::path(socketPath(m_app)).parent_path());
        core::control::resetAnswers();
        CoreStandIn::TearDown();
    }

    // Calls an async entry and gives the value it answered.
    std::string call(const std::function<void()> &entry) {
        entry();
        // The inbox is not emptied between calls, so the third call waits for three messages and
        // reads the last one. This works only with one call at a time and one posted answer for
        // each; any other number gives "no answer".
        const auto got = posted(++m_answers);
        return got.size() == m_answers ? answerOf(got.back().text) : "no answer";
    }
    std::string option(const std::string &key) { return call([&] { wire_main_get_option(kPort, bytes(key)); }); }
    std::string setOption(const std::string &key, const std::string &v) {
        return call([&] { wire_main_set_option(kPort, bytes(key), bytes(v)); });
    }
    std::string common(const std::string &command) { return call([&] { wire_main_get_common(kPort, bytes(command)); }); }
    std::string coreStderr() const { return m_stderr->text(); }

    std::string m_app;
    std::unique_ptr<Service> m_service;
    std::size_t m_answers = 0;
    std::unique_ptr<servicetest::StderrCapture> m_stderr;
};

TEST_F(ServiceSync, AnOptionReachesTheServicesFileAndItsAnswer) {
    m_service->start();
    EXPECT_EQ(setOption("enable-lan-discovery", "N"), "null");
    // Read from disk, so this shows that the service has saved the option by the time the write is
    // answered.
    EXPECT_EQ(m_service->settings().options["enable-lan-discovery"], "N");
    EXPECT_EQ(m_service->pair().config2.options["enable-lan-discovery"], "N");
    EXPECT_EQ(option("enable-lan-discovery"), "N");
    EXPECT_EQ(setOption("enable-lan-discovery", ""), "null");
    EXPECT_FALSE(m_service->settings().options.contains("enable-lan-discovery")) << "the empty text removes it";
    EXPECT_FALSE(m_service->pair().config2.options.contains("enable-lan-discovery"));
    EXPECT_EQ(setOption("key", ""), "null");
    EXPECT_TRUE(m_service->pair().config2.options.contains("key")) << "the key keeps its empty value";
}

// Every value the service keeps goes there whole and comes back from it.
TEST_F(ServiceSync, EveryServiceHeldValueRoundTrips) {
    m_service->start();
    const std::string id = m_service->pair().config.id;
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(call([] { wire_main_get_my_id(kPort); }), id) << "the ID is the service's";

    // A sync result here is a pair of a text and a flag: setting the PIN gives the empty text,
    // reading it gives the PIN.
    EXPECT_EQ(syncResult(wire_main_set_unlock_pin(bytes("2468"))), "[, true]");
    EXPECT_EQ(m_service->pair().config2.unlock_pin, "2468");
    EXPECT_EQ(syncResult(wire_main_get_unlock_pin()), "[2468, true]");

    // The answer itself is not checked, but call() waits for it, so the pair is fetched after the
    // write is done.
    call([] { wire_main_set_socks(kPort, bytes("socks5://127.0.0.1:1080"), bytes("kim"), bytes("proxy-secret")); });
    ASSERT_TRUE(m_service->pair().config2.socks.has_value());
    EXPECT_EQ(*m_service->pair().config2.socks, (zub_common::Socks5Server{"socks5://127.0.0.1:1080", "kim", "proxy-secret"}));
    EXPECT_NE(call([] { wire_main_get_socks(kPort); }).find("proxy-secret"), std::string::npos);
    call([] { wire_main_set_socks(kPort, bytes(""), bytes(""), bytes("")); });
    EXPECT_FALSE(m_service->pair().config2.socks.has_value()) << "three empty texts remove the proxy";

    // The service's remote users, numbered by the stand-in.
    const json listed = json::parse(common("credential-users:get"));
    const json users = json::array({json{{"id", "lee"}, {"name", "Lee"}, {"connectionPassword", "conn-pass"}}});
    // A write has to name the revision of the list it was based on. This one names the revision
    // just read, so it is accepted and the list gets a new revision.
    const json stored = json::parse(common("credential-users:set:" + json{{"revision", listed["revision"]}, {"users", users}}.dump()));
    ASSERT_FALSE(stored.contains("error")) << stored;
    EXPECT_NE(stored["revision"], listed["revision"]);
    const auto remote = m_service->pair().config2.remote_users;
    ASSERT_EQ(remote.size(), 1u);
    EXPECT_EQ(remote[0].id, "lee");
    EXPECT_TRUE(zub_common::is_credential_text(remote[0].connection_password)) << "never kept in the clear";
    EXPECT_TRUE(zub_common::verify_credential(remote[0].connection_password, "conn-pass"));
    // Sends the first revision again, which the write above has made out of date. Its empty list
    // would remove the user if it were accepted, so the count below must still be 1.
    const json stale = json::parse(common("credential-users:set:" + json{{"revision", listed["revision"]}, {"users", json::array()}}.dump()));
    EXPECT_TRUE(stale.contains("error")) << "a write over a list it never saw is refused";
    EXPECT_EQ(m_service->pair().config2.remote_users.size(), 1u);

    call([] { wire_main_change_id(kPort, bytes("777888999")); });
    // The outcome of the ID change is asked for separately: the empty text means it went through,
    // and any other text that it did not.
    EXPECT_EQ(call([] { wire_main_get_async_status(kPort); }), "");
    EXPECT_EQ(m_service->pair().config.id, "777888999");
    EXPECT_EQ(call([] { wire_main_get_my_id(kPort); }), "777888999");
}

// Follows one password through the set and check commands, then searches every place that could
// have kept its text.
TEST_F(ServiceSync, ThePermanentPasswordIsACredentialRecordAndNeverLogged) {
    const stdfs::path journal = m_dir / "journal.jsonl";
    // No value means the scenario was accepted. It is loaded before the first command so that the
    // journal covers them all.
    ASSERT_FALSE(core::control::loadScenario(json{{"journal_file", journal.string()}}).has_value());
    m_service->start();
    EXPECT_EQ(call([] { wire_main_get_permanent_password(kPort); }), "");
    EXPECT_EQ(common("credential-permanent:check:" + std::string(kPassword)), "false") << "none is set";
    m_service->setTrustedDevices("trusted-before");
    EXPECT_EQ(common("credential-permanent:set:" + std::string(kPassword)), "{}");
    EXPECT_EQ(m_service->pair().config2.trusted_devices, "") << "a new password ends every device's trust";
    m_service->setTrustedDevices("trusted-after");
    EXPECT_EQ(common("credential-permanent:set:" + std::string(kPassword)), "{}");
    EXPECT_EQ(m_service->pair().config2.trusted_devices, "trusted-after") << "the same password keeps it";
    const std::string record = m_service->pair().config.password;
    EXPECT_TRUE(record.starts_with("velto-credential-v1:")) << record;
    EXPECT_TRUE(zub_common::verify_credential(record, kPassword));
    EXPECT_EQ(common("credential-permanent:check:" + std::string(kPassword)), "true");
    EXPECT_EQ(common("credential-permanent:check:Abcdefg2"), "false");
    EXPECT_EQ(call([] { wire_main_get_permanent_password(kPort); }), "********") << "only whether one is set";
    // The PIN and the proxy password stay out of the journal file too.
    EXPECT_EQ(syncResult(wire_main_set_unlock_pin(bytes("8642"))), "[, true]");
    call([] { wire_main_set_socks(kPort, bytes("socks5://127.0.0.1:1080"), bytes("kim"), bytes("proxy-secret")); });
    EXPECT_EQ(readAll(journal).find("8642"), std::string::npos);
    EXPECT_EQ(readAll(journal).find("proxy-secret"), std::string::npos);
    // Stopped first, so that the service can add nothing to its log or files while they are
    // searched.
    m_service->stop();
    for (const auto &[where, text] : {std::pair<std::string, std::string>{"the service's log", m_service->logText()},
                                      {"the service's files", everyFile(m_dir / "home")},
                                      {"the journal file", readAll(journal)},
                                      {"the core's log", coreStderr()},
                                      {"the core's state", readAll(m_dir / "core-state.json")}})
        EXPECT_EQ(text.find(kPassword), std::string::npos) << where;
    // Shows that the journal was really written: a missing file reads as empty text and would pass
    // the searches above as well.
    EXPECT_NE(readAll(journal).find("credential-permanent:set:"), std::string::npos) << "the command stays, its text goes";
}

TEST_F(ServiceSync, ARestartedServiceIsAskedAgain) {
    m_service->start();
    EXPECT_EQ(option("enable-lan-discovery"), "");
    m_service->stop();
    zub_common::Config2 settings = m_service->settings();
    settings.options["enable-lan-discovery"] = "Y";
    // Edited while the service is down, so it finds the new value when it starts. The temporary
    // stream closes at the end of this statement, so the file is complete before start().
    std::ofstream(m_service->settingsFile(), std::ios::trunc) << zub_common::config2_to_toml(settings);
    m_service->start();
    EXPECT_EQ(option("enable-lan-discovery"), "Y") << "the next call asks the new service";
}

TEST_F(ServiceSync, AWriteWithoutTheServiceReachesItWhenItStarts) {
    m_service->start();
    const ipc::SyncConfigPayload before = m_service->pair();
    m_service->stop();
    EXPECT_EQ(setOption("enable-lan-discovery", "N"), "null") << "kept locally, not failed";
    EXPECT_EQ(option("enable-lan-discovery"), "N");
    EXPECT_NE(coreStderr().find("configuration kept locally: "), std::string::npos) << coreStderr();
    // Fails for lack of a service and must not be made up for later: after the restart the ID is
    // compared with the one read before the stop.
    call([] { wire_main_change_id(kPort, bytes("111222333")); });
    EXPECT_NE(call([] { wire_main_get_async_status(kPort); }), "") << "an ID change needs the service";
    m_service->start();
    EXPECT_EQ(option("enable-lan-discovery"), "N");
    const ipc::SyncConfigPayload after = m_service->pair();
    EXPECT_EQ(after.config2.options.at("enable-lan-discovery"), "N");
    EXPECT_EQ(m_service->settings().options["enable-lan-discovery"], "N");
    EXPECT_EQ(after.config.id, before.config.id) << "the service's ID stays";
    EXPECT_EQ(after.config.key_pair, before.config.key_pair) << "and so does its key pair";
}

// A host not started by the admitted name is refused and keeps its copy.
TEST_F(ServiceSync, AHostByAnotherNameIsRefused) {
    m_service->start();
    const stdfs::path output = m_dir / "refused.txt";
    // The same binary as this program under another file name, so the name is what the service has
    // to refuse. The child inherits the environment and with it the service's socket.
    const std::string program = (servicetest::stagedFolder() / "bin/harbinet_host").string();
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDERR_FILENO);
        ::execl(program.c_str(), program.c_str(), kRefusedWrite.data(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit status 0 means that the write was answered as a normal one although the service refused
    // it. The checks below look at both sides: the copy logged that it kept the value, and the
    // service logged why and does not have the option.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readAll(output);
    EXPECT_NE(readAll(output).find("configuration kept locally: "), std::string::npos) << readAll(output);
    EXPECT_NE(m_service->logText().find("executable mismatch"), std::string::npos) << m_service->logText();
    EXPECT_FALSE(m_service->pair().config2.options.contains("enable-lan-discovery"));
}

// The refused copy: one write through the core, answered from its own copy.
int refusedWrite() {
    // Runs without the fixture, so it registers the post function itself. Success is exactly one
    // answer, the same "[0, null]" that an admitted host gets for a write.
    coretest::clearPosted();
    store_ui_post_cobject(&coretest::capture);
    wire_main_set_option(kPort, bytes("enable-lan-discovery"), bytes("N"));
    const auto got = posted(1);
    return got.size() == 1 && got.back().text == "[0, null]" ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    std::signal(SIGPIPE, SIG_IGN);
    // Comes before staging: this copy runs as root without the --staged= flag, so stageOrEnter()
    // would stage once more and run the whole suite.
    if (argc > 1 && std::string_view(argv[1]) == kRefusedWrite) return refusedWrite();
    // The test is whether there is a status, not whether it is zero: a copy that passed gives 0,
    // and this process must still return without running the tests itself.
    if (const auto status = servicetest::stageOrEnter(argc, argv)) return *status;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
