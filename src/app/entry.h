#pragma once

namespace vesk::app {

// The program: runs the start-up sequence and one mode, and returns the exit code.
int run(int argc, char** argv);

} // namespace vesk::app
