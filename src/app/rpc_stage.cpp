// Stand-in until the RPC mode lands: the loop ends at once.
#include "app/rpc_stage.h"

#include "app/startup_context.h"

namespace vesk {

Result<void> runRpcMode(StartupContext&) {
    return {};
}

} // namespace vesk
