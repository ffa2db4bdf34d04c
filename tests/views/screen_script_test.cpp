/*
 * Runs every .screen script in the fixtures directory through test::runScreenScript and compares
 * the output with the .golden file of the same name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "views/screen_script.h"

namespace vesk {
namespace {

std::string readFile(const std::filesystem::path& path) {
    // Binary mode keeps line endings byte for byte, so the comparison sees exactly what is stored.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every screen script prints byte for byte as its golden file; `render_tool --screen` writes them.
TEST(ScreenScripts, FramesMatchTheirGoldenFiles) {
    const std::filesystem::path dir =
        std::filesystem::path(VESK_SOURCE_DIR) / "tests/views/fixtures/screens";
    size_t checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".screen")
            continue;
        std::filesystem::path golden = entry.path();
        golden.replace_extension(".golden");
        // ASSERT stops the test at the first script with no golden file.
        ASSERT_TRUE(std::filesystem::exists(golden)) << golden;
        EXPECT_EQ(test::runScreenScript(readFile(entry.path())), readFile(golden)) << golden;
        ++checked;
    }
    // A wrong or empty directory would otherwise pass with no comparison made, so at least seven
    // scripts must be checked.
    EXPECT_GE(checked, 7u);
}

} // namespace
} // namespace vesk
