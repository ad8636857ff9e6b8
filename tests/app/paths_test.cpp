// Where a test program's run keeps what the program keeps beside its
// executable: a scratch folder of the run's own, not the build folder that
// other runs share.
#include <filesystem>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/paths.h"
#include "support/log_capture.h"

namespace {

namespace fs = std::filesystem;

TEST(Paths, ATestRunKeepsSettingsRecordsAndPicturesInAFolderOfItsOwn)
{
    const fs::path own = kelo::executable_dir();
    EXPECT_TRUE(fs::is_directory(own)) << own;
    EXPECT_NE(fs::weakly_canonical(own), fs::weakly_canonical(kelo::test::binary_dir()));
    EXPECT_NE(own.string().find(std::to_string(::getpid())), std::string::npos) << own;
    EXPECT_EQ(fs::path(kelo::config_file()), own / "vqx.ini");
    EXPECT_EQ(fs::path(kelo::image_dir()), own / "Image");
}

}  // namespace
