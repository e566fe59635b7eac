// A fresh HOME folder and fresh configuration state for each test.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "service/libs/zub_common/src/config.h"
#include "service/test_support/log_capture.h"

namespace zub_common::testing {

// Gives a test its own HOME directory and log capture, and undoes both afterwards. SetUp makes the
// folder, points HOME at it, resets the configuration state and starts the capture last, so the
// log holds nothing from the reset before it. A fatal failure in SetUp skips the test body, which
// can therefore rely on home_ and log_ being set.
class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "zub-home-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        ::setenv("HOME", home_.c_str(), 1);
        reset_config_state();
        log_ = std::make_unique<LogCapture>();
    }
    void TearDown() override {
        log_.reset();
        reset_config_state();
        std::filesystem::remove_all(home_);
    }

public:
    static std::string read_file(const std::filesystem::path &path) {
        // A file that can't be opened reads as an empty string, the same as an empty file.
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void write_file(const std::filesystem::path &path, std::string_view text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

protected:
    std::filesystem::path folder() const { return home_ / "Library/Preferences/com.morvent.Velto"; }
    std::string log() const { return log_->text(); }

    std::filesystem::path home_;
    std::unique_ptr<LogCapture> log_;
};

}  // namespace zub_common::testing
