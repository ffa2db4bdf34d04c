// The handlers of the RPC commands, one per command word. Each answers with exactly one response
// line (sendRpcOk, sendRpcData or sendRpcError) under the command's own word and id, except a
// prompt whose run was aborted, which answers nothing (its agent_settled line says aborted).
#pragma once

#include "modes/rpc_mode.h"

namespace vesk {

// The running conversation: rpc_agent_commands.cpp.
void rpcPrompt(RpcState& state, const RpcCommand& command);
void rpcSteer(RpcState& state, const RpcCommand& command);
void rpcFollowUp(RpcState& state, const RpcCommand& command);
void rpcAbort(RpcState& state, const RpcCommand& command);
void rpcClearQueue(RpcState& state, const RpcCommand& command);
void rpcGetState(RpcState& state, const RpcCommand& command);
void rpcSetModel(RpcState& state, const RpcCommand& command);
void rpcCycleModel(RpcState& state, const RpcCommand& command);
void rpcGetAvailableModels(RpcState& state, const RpcCommand& command);
void rpcSetThinkingLevel(RpcState& state, const RpcCommand& command);
void rpcCycleThinkingLevel(RpcState& state, const RpcCommand& command);
void rpcGetAvailableThinkingLevels(RpcState& state, const RpcCommand& command);
void rpcSetSteeringMode(RpcState& state, const RpcCommand& command);
void rpcSetFollowUpMode(RpcState& state, const RpcCommand& command);
void rpcCompact(RpcState& state, const RpcCommand& command);
void rpcSetAutoCompaction(RpcState& state, const RpcCommand& command);
void rpcBash(RpcState& state, const RpcCommand& command);

// The session and what it holds: rpc_session_commands.cpp.
void rpcNewSession(RpcState& state, const RpcCommand& command);
void rpcGetSessionStats(RpcState& state, const RpcCommand& command);
void rpcExportHtml(RpcState& state, const RpcCommand& command);
void rpcSwitchSession(RpcState& state, const RpcCommand& command);
void rpcClone(RpcState& state, const RpcCommand& command);
void rpcGetEntries(RpcState& state, const RpcCommand& command);
void rpcGetTree(RpcState& state, const RpcCommand& command);
void rpcGetLastAssistantText(RpcState& state, const RpcCommand& command);
void rpcSetSessionName(RpcState& state, const RpcCommand& command);
void rpcGetMessages(RpcState& state, const RpcCommand& command);
void rpcGetCommands(RpcState& state, const RpcCommand& command);

} // namespace vesk
