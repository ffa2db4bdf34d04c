#include "support/processes.h"

#include <fstream>
#include <string>

namespace vesk::test {

bool processEnded(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return true;
    // pid (command) state ...: the command may hold spaces and parentheses.
    const size_t close = stat.rfind(')');
    return close != std::string::npos && stat.compare(close, 3, ") Z") == 0;
}

} // namespace vesk::test
