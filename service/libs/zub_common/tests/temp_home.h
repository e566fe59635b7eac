// A fresh HOME folder and fresh configuration state for each test.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sstream>
#include <string>

#include "service/libs/zub_common/src/config.h"
#include "service/libs/zub_common/src/log.h"
#include "service/libs/zub_common/src/log_file_sink.h"

namespace zub_common::testing {

// Captures log output at trace level in memory while a test runs, so derived tests can check both
// the files under home_ and the lines from log().
class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the six X characters in place, so the pattern must be a writable
        // string; afterwards it holds the real folder name.
        std::string pattern = (std::filesystem::temp_directory_path() / "zub-home-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        ::setenv("HOME", home_.c_str(), 1);
        // Comes after HOME has changed, so state belonging to an earlier folder is not carried
        // into the new one.
        reset_config_state();
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
        sink->set_formatter(make_log_line_formatter());
        install_log_output(*parse_level_spec("trace"), sink);
    }
    void TearDown() override {
        // The sink writes into log_, which is destroyed with the fixture, so the log output is
        // replaced while log_ still exists.
        install_log_output(*parse_level_spec("off"), nullptr);
        reset_config_state();
        std::filesystem::remove_all(home_);
    }

public:
    static std::string read_file(const std::filesystem::path &path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void write_file(const std::filesystem::path &path, std::string_view text) {
        // A fresh home has no subfolders yet, and ofstream would not create them.
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

protected:
    std::filesystem::path folder() const { return home_ / "Library/Preferences/com.morvent.Velto"; }
    std::string log() const { return log_.str(); }

    std::filesystem::path home_;
    std::ostringstream log_;
};

}  // namespace zub_common::testing
