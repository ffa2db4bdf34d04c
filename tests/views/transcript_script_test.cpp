#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "views/screen_script.h"
#include "views/transcript_script.h"

namespace vesk {
namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs every script with the extension in the folder and compares its frames with the golden file
// beside it; returns how many were checked.
size_t checkScriptsAgainstGoldens(const std::filesystem::path& dir, std::string_view extension,
                                  const std::function<std::string(const std::string&)>& run) {
    size_t checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != extension)
            continue;
        std::filesystem::path golden = entry.path();
        golden.replace_extension(".golden");
        EXPECT_TRUE(std::filesystem::exists(golden)) << golden;
        EXPECT_EQ(run(readFile(entry.path())), readFile(golden)) << golden;
        ++checked;
    }
    return checked;
}

const std::filesystem::path kFixtures = std::filesystem::path(VESK_SOURCE_DIR) / "tests/views/fixtures";

// Every script prints byte for byte as its golden file; `render_tool --transcript` writes them.
TEST(TranscriptScripts, FramesMatchTheirGoldenFiles) {
    EXPECT_GE(checkScriptsAgainstGoldens(kFixtures, ".script",
                                         [](const std::string& s) { return test::runTranscriptScript(s); }),
              5u);
}

// Every screen script likewise; `render_tool --screen` writes them.
TEST(ScreenScripts, FramesMatchTheirGoldenFiles) {
    EXPECT_GE(checkScriptsAgainstGoldens(kFixtures / "screens", ".screen",
                                         [](const std::string& s) { return test::runScreenScript(s); }),
              7u);
}

} // namespace
} // namespace vesk
