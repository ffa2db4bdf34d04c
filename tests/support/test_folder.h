// Where a test program's run keeps its files: a folder of its own under the build's test-tmp
// folder, named after the program and its process, so two copies of one program running at once
// (ctest --repeat beside a run, two shells on one build) never share a folder. It is removed when
// the program ends with every test passed and kept for a look when one failed; a later run of the
// program removes those of runs that ended over an hour ago.
#pragma once

#include <string>

namespace vesk::test {

// <test-tmp>/<program>/<process id>, created on first use.
const std::string& runFolder();

} // namespace vesk::test
