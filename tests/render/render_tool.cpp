// render_tool [--tmux] WIDTH FILE: prints the markdown file rendered at WIDTH columns the way the
// golden files of tests/render/fixtures show it (ESC as "\e"); --tmux renders links the way they
// look inside tmux. Regenerate a golden file with
//   build/asan/render_tool 80 tests/render/fixtures/lists.md >
//   tests/render/fixtures/lists.80.golden
// and read the difference before committing it.
//
// render_tool --transcript FILE: runs a transcript script (see tests/views/transcript_script.h)
// and prints its frames the way the golden files of tests/views/fixtures show them.
//
// render_tool --screen FILE: runs a screen script (see tests/views/screen_script.h) and prints
// its whole frames the way the *.screen.golden files of tests/views/fixtures show them.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "render/fixture_render.h"
#include "views/screen_script.h"
#include "views/transcript_script.h"

int main(int argc, char** argv) {
    if (argc == 3 && (std::string(argv[1]) == "--transcript" || std::string(argv[1]) == "--screen")) {
        std::ifstream script(argv[2], std::ios::binary);
        if (!script) {
            std::cerr << "render_tool: cannot read " << argv[2] << "\n";
            return 2;
        }
        std::stringstream text;
        text << script.rdbuf();
        std::cout << (std::string(argv[1]) == "--screen" ? vesk::test::runScreenScript(text.str())
                                                        : vesk::test::runTranscriptScript(text.str()));
        return 0;
    }
    int arg = 1;
    const bool tmux = argc > 1 && std::string(argv[1]) == "--tmux";
    if (tmux)
        ++arg;
    if (argc - arg != 2) {
        std::cerr << "usage: render_tool [--tmux] WIDTH FILE | render_tool --transcript FILE\n";
        return 2;
    }
    const long width = std::strtol(argv[arg], nullptr, 10);
    std::ifstream in(argv[arg + 1], std::ios::binary);
    if (width < 1 || !in) {
        std::cerr << "render_tool: need a width of at least 1 and a readable file\n";
        return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::cout << vesk::test::renderFixture(text.str(), static_cast<uint64_t>(width), tmux);
    return 0;
}
