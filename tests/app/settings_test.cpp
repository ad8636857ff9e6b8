/*
 * Checks kelo::get_value and kelo::settings_section against INI text written to a temporary file
 * for each process. The Settings fixture creates the directory before each test and removes it
 * afterwards, and write replaces the whole file, so each case sees only its own text. The integer
 * table shows which inputs fall back to the default silently and which also leave one "get_value
 * read_ini" log line. The later tests show that plain lookups read the file on every call, while a
 * section keeps what it read at construction.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/settings.h"
#include "support/log_capture.h"

namespace {

namespace fs = std::filesystem;

class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the name keeps test processes that run at the same time from sharing
        // one directory.
        dir_ = fs::temp_directory_path() / ("kelo_settings_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        file_ = (dir_ / "vqx.ini").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write(const std::string& text)
    {
        // The stream is a temporary, so it closes and flushes at the end of this statement, before
        // the lookup that follows reads the file.
        std::ofstream(file_, std::ios::trunc) << text;
    }

    fs::path dir_;
    std::string file_;
    // Collects log lines while the fixture lives; tests count the lines that contain a given text.
    kelo::test::log_capture log_;
};

struct int_case {
    const char* name;
    const char* ini;  // nullptr: no file at all
    const char* section;
    const char* key;
    int expected;
    bool logs;  // one "get_value read_ini" line expected
};

TEST_F(Settings, IntegerLookups)
{
    const int_case cases[] = {
        {"no file", nullptr, "KeloSeal", "Port", 8087, true},
        {"plain", "[KeloSeal]\nPort=9000\n", "KeloSeal", "Port", 9000, false},
        {"blanks around", "[KeloSeal]\n  Port  =   9000   \n", "KeloSeal", "Port", 9000, false},
        {"negative", "[KeloSeal]\nPort=-1\n", "KeloSeal", "Port", -1, false},
        {"explicit plus", "[KeloSeal]\nPort=+12\n", "KeloSeal", "Port", 12, false},
        {"trailing letter", "[KeloSeal]\nPort=9000a\n", "KeloSeal", "Port", 8087, false},
        {"hex form", "[KeloSeal]\nPort=0x10\n", "KeloSeal", "Port", 8087, false},
        {"empty", "[KeloSeal]\nPort=\n", "KeloSeal", "Port", 8087, false},
        {"out of range", "[KeloSeal]\nPort=4294967296\n", "KeloSeal", "Port", 8087, false},
        {"missing key", "[KeloSeal]\nUseStock=0\n", "KeloSeal", "Port", 8087, false},
        {"key case matters", "[KeloSeal]\nport=9000\n", "KeloSeal", "Port", 8087, false},
        {"missing section", "[Camera]\nJpegZoom=30\n", "KeloSeal", "Port", 8087, true},
        {"comments", "; a comment\n# another\n[Camera]\nJpegZoom=30\n", "Camera", "JpegZoom", 30, false},
        {"duplicate section", "[Camera]\nJpegZoom=30\n[KeloSeal]\nPort=1\n[Camera]\nJpegQuality=5\n",
         "KeloSeal", "Port", 8087, true},
        {"duplicate key", "[Camera]\nJpegZoom=30\nJpegZoom=40\n", "Camera", "JpegZoom", 50, true},
        {"garbage line", "[Camera]\nJpegZoom=30\nthis is not a setting\n", "Camera", "JpegZoom", 50, true},
    };
    for (const auto& c : cases) {
        if (c.ini)
            write(c.ini);
        else
            fs::remove(file_);
        // Cleared for each case, so the count below covers only this lookup.
        log_.clear();
        // The default is 8087 for Port and 50 otherwise, so an expected 50 under JpegZoom means
        // the default came back, not 30 or 40.
        int def = std::string(c.key) == "Port" ? 8087 : 50;
        EXPECT_EQ(kelo::get_value(c.section, c.key, def, file_.c_str()), c.expected) << c.name;
        // Only the no-file, missing-section, duplicate and garbage-line cases expect the line; a
        // value that does not parse, or a missing key, falls back to the default without one.
        EXPECT_EQ(log_.count("get_value read_ini " + file_ + " "), c.logs ? 1 : 0) << c.name;
    }
}

TEST_F(Settings, TextLookups)
{
    write("[RequestUrl]\nurl=\ngetToken = /other/token \n[Camera]\nPidVid1=VID_1BCF&PID_5001\n");
    EXPECT_EQ(kelo::get_value("RequestUrl", "url", "", file_.c_str()), "");
    // Blanks around the key and the value are dropped: " /other/token " comes back as
    // "/other/token".
    EXPECT_EQ(kelo::get_value("RequestUrl", "getToken", "/stampora/getToken", file_.c_str()), "/other/token");
    EXPECT_EQ(kelo::get_value("RequestUrl", "getSealInfo", "/stampora/getSealInfo", file_.c_str()),
              "/stampora/getSealInfo");
    // The value is taken verbatim, ampersand included.
    EXPECT_EQ(kelo::get_value("Camera", "PidVid1", "x", file_.c_str()), "VID_1BCF&PID_5001");
    // A readable file yields no log line, even for the key that is missing.
    EXPECT_EQ(log_.count("get_value read_ini"), 0);

    fs::remove(file_);
    EXPECT_EQ(kelo::get_value("Camera", "PidVid2", "VID_1BCF&PID_3002", file_.c_str()), "VID_1BCF&PID_3002");
    EXPECT_EQ(log_.count("get_value read_ini " + file_ + " "), 1);
}

// Every plain lookup reads the file again, so a rewrite between two calls changes the result.
TEST_F(Settings, EditsCountFromTheNextLookup)
{
    write("[KeloSeal]\nUseStock=1\n");
    EXPECT_EQ(kelo::get_value("KeloSeal", "UseStock", 1, file_.c_str()), 1);
    write("[KeloSeal]\nUseStock=0\n");
    EXPECT_EQ(kelo::get_value("KeloSeal", "UseStock", 1, file_.c_str()), 0);
}

TEST_F(Settings, ASectionReadsTheFileOnceForSeveralKeys)
{
    write("[KeloSeal]\nUseStock=0\nKeyCipher=abc\n");
    // The file is read here, at construction.
    const kelo::settings_section section("KeloSeal", file_.c_str());
    // Edits after the reading do not reach the section already read.
    write("[KeloSeal]\nUseStock=1\n");
    EXPECT_EQ(section.get_value("UseStock", 1), 0);
    EXPECT_EQ(section.get_value("KeyCipher", ""), "abc");
    // Keys absent from what was read give the default, for integers and text alike.
    EXPECT_EQ(section.get_value("UseSafeBoad", 0), 0);
    EXPECT_EQ(section.get_value("Port", "8087"), "8087");
    EXPECT_EQ(log_.count("get_value read_ini"), 0);

    fs::remove(file_);
    const kelo::settings_section missing("KeloSeal", file_.c_str());
    EXPECT_EQ(missing.get_value("UseStock", 1), 1);
    EXPECT_EQ(missing.get_value("KeyCipher", "x"), "x");
    // Two lookups on the unreadable file leave a single log line.
    EXPECT_EQ(log_.count("get_value read_ini " + file_ + " "), 1);
}

}  // namespace
