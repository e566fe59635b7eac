// The whole operation table, walked through the generated facade against the core
// stand-in: every operation answers with a value of its result type and reaches the
// core with its arguments in the table's order.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>

#include "app/generated_bridge/harbinet_impl.h"
#include "app/generated_bridge/operation_walk.h"
#include "app/test_support/event_pump.h"
#include "platform/core/control.h"
#include "platform/core/stand_in.h"
#include "platform/runtime/ports.h"

namespace {

using namespace bridge;
using nlohmann::json;


// What the core must have received for one argument of the walk's sample call.
json expectedArg(const walk::Row &row, std::size_t i, const walk::Texts &texts, const SessionId &sessionId) {
    // A row may carry its own JSON text for an argument, and that text wins over the rule for the
    // type. It has to be valid JSON, since json::parse throws on anything else; an empty text
    // leaves the choice to the type name below.
    if (!row.fixed[i].empty()) return json::parse(row.fixed[i]);
    const std::string_view type = row.argTypes[i];
    if (type == "String" || type == "String or null") return texts(row.name, row.argNames[i]).toStdString();
    // Without braces is also the spelling the walk uses when it emits a session event, so both
    // sides compare the same 36 characters.
    if (type == "session id") return sessionId.toString(QUuid::WithoutBraces).toStdString();
    if (type == "bool") return true;
    if (type == "i32") return -7;
    if (type == "bytes" || type == "Int32List") return json::array({1, 2});
    if (type == "list of strings") return json::array({"a", "b"});
    return 7;  // u32, u64, usize
}

class FacadeWalk : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the walk does not start
        // without a directory of its own.
        ASSERT_TRUE(m_state.isValid());
        ::setenv("HARBINET_CORE_DIR", m_state.path().toLocal8Bit().constData(), 1);
        core::control::reset();
        core::control::resetAnswers();
    }
    // Made anew for each test and removed with the fixture. It also serves as the directory to
    // list and as the parent of shot.png in the walk's sample texts.
    QTemporaryDir m_state;
};

TEST_F(FacadeWalk, EveryOperationAnswersItsResultTypeWithArgumentsInOrder) {
    auto facade = createHarbinetImpl(processSymbols(), runtime::PortRegistry::postFunction());
    ASSERT_TRUE(facade.has_value()) << facade.error().toStdString();
    const SessionId sessionId = QUuid::fromString(QStringLiteral("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff"));
    // Texts are the argument's own name, except where the core parses them.
    const std::map<std::pair<std::string_view, std::string_view>, QString> parsed = {
        {{"main_set_options", "json"}, QStringLiteral("{}")},
        {{"main_remove_trusted_devices", "json"}, QStringLiteral("[]")},
        {{"main_save_png_file", "path"}, m_state.filePath(QStringLiteral("shot.png"))},
        {{"session_read_local_dir_sync", "path"}, m_state.path()},
    };
    // The same function feeds the sample call and expectedArg, so the two agree by construction.
    // For example, ("main_save_png_file", "path") gives the path of shot.png, while ("translate",
    // "name") is not in the map and gives "name".
    const walk::Texts texts = [&](std::string_view operation, std::string_view argument) {
        const auto it = parsed.find({operation, argument});
        return it != parsed.end() ? it->second : QString::fromUtf8(argument.data(), static_cast<qsizetype>(argument.size()));
    };

    const std::vector<walk::Row> rows = walk::rows();
    std::map<std::string_view, int> kinds;
    for (const walk::Row &row : rows) ++kinds[row.kind];
    // The totals are pinned, 198 + 3 + 93 = 294, so a row added to or lost from the table fails
    // here until both expectations are changed.
    EXPECT_EQ(rows.size(), 294u);
    EXPECT_EQ(kinds, (std::map<std::string_view, int>{{"async", 198}, {"stream", 3}, {"sync", 93}}));

    std::vector<std::shared_ptr<void>> streams;  // kept open until the walk ends
    for (const walk::Row &row : rows) {
        SCOPED_TRACE(std::string(row.name));
        // The journal grows across the walk; the search below starts at this length, so that a
        // call journalled for an earlier row cannot answer for this one.
        const std::size_t before = core::control::journal().size();
        if (row.call) {
            const std::optional<QString> error = finish(row.call(**facade, sessionId, texts));
            ASSERT_TRUE(error.has_value()) << "never completed";
            // The stand-in installs nothing: its install fails with its one fixed error.
            const bool failsByDesign = row.name == "install_install_me";
            EXPECT_EQ(error->toStdString(), failsByDesign ? "FfiException(CORE, installing is not possible with the core stand-in, null)" : "");
        } else {
            // Shared with the callback, because the stream stays open in streams after this turn
            // of the loop and its locals have ended.
            auto report = std::make_shared<std::optional<QString>>();
            streams.push_back(row.listen(**facade, sessionId, texts, [report](QString error) { *report = std::move(error); }));
            if (row.name == "start_global_event_stream") core::control::emitGlobal(R"({"name": "walk"})");
            else core::control::emitSession(sessionId.toString(QUuid::WithoutBraces).toStdString(), json::array({0, "{}"}));
            ASSERT_TRUE(pumpUntil([&] { return report->has_value(); })) << "no item";
            EXPECT_EQ((*report)->toStdString(), "");
        }
        const auto journal = core::control::journal();
        const auto call = std::find_if(journal.begin() + static_cast<std::ptrdiff_t>(before), journal.end(),
                                       [&](const core::control::Call &c) { return c.operation == row.name; });
        ASSERT_NE(call, journal.end()) << "not journalled";
        // Fatal on purpose: the loop below indexes call->args by the row's argument count.
        ASSERT_EQ(call->args.size(), row.argNames.size());
        for (std::size_t i = 0; i < row.argNames.size(); ++i)
            EXPECT_EQ(call->args[i], expectedArg(row, i, texts, sessionId)) << row.argNames[i];
    }

    // The constants the facade fills in still cross the wire.
    std::map<std::string, json> seen;
    // emplace keeps the first call of an operation. One that was not journalled reads as null
    // through seen[...] and fails the comparison.
    for (const auto &call : core::control::journal()) seen.emplace(call.operation, call.args);
    EXPECT_EQ(seen["translate"], json::array({"name", "ko"}));
    EXPECT_EQ(seen["cm_get_config"], json::array({"hide_cm"}));
}

}  // namespace
