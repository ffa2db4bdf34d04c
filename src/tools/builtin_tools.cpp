#include "tools/builtin_tools.h"

#include "tools/edit_tool.h"
#include "tools/find_tool.h"
#include "tools/grep_tool.h"
#include "tools/ls_tool.h"
#include "tools/write_tool.h"

namespace vesk {

std::vector<ToolDefinition> builtinToolDefinitions(const BuiltinToolOptions& options) {
    // One line per tool, in this order: bash, read, write, edit, grep, find, ls. The order is the
    // order of the tool list in every request.
    std::vector<ToolDefinition> tools;
    tools.push_back(makeBashTool(options.bash));
    tools.push_back(makeReadTool(options.read));
    tools.push_back(makeWriteTool());
    tools.push_back(makeEditTool());
    tools.push_back(makeGrepTool());
    tools.push_back(makeFindTool());
    tools.push_back(makeLsTool());
    return tools;
}

} // namespace vesk
