// Summaries written by the model itself: a run of conversation messages as plain text, wrapped in
// fixed instructions and sent as one request outside the conversation (the one-shot completion),
// whose answer is collected instead of shown. Compaction summarises the older part of the
// conversation with it; moving elsewhere in the session tree summarises the abandoned branch.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent/message.h"
#include "agent/model_stream.h" // HttpTimeouts
#include "base/error.h"

namespace vesk {

struct Agent;
struct ModelSelection;

class Provider;

// The system message of every summary request.
inline constexpr std::string_view summarySystemPrompt =
    "You are a context summarization assistant. Your task is to read a conversation between a "
    "user and an AI assistant, then produce a structured summary following the exact format "
    "specified.\n\n"
    "Do NOT continue the conversation. Do NOT respond to any questions in the conversation. ONLY "
    "output the structured summary.";

// The instructions of a first compaction.
inline constexpr std::string_view checkpointPrompt =
    "The messages above are a conversation to summarize. Create a structured context checkpoint "
    "summary that another LLM will use to continue the work.\n\n"
    "Use this EXACT format:\n\n"
    "## Goal\n[What is the user trying to accomplish? Can be multiple items if the session covers "
    "different tasks.]\n\n"
    "## Constraints & Preferences\n- [Any constraints, preferences, or requirements mentioned by "
    "user]\n- [Or \"(none)\" if none were mentioned]\n\n"
    "## Progress\n### Done\n- [x] [Completed tasks/changes]\n\n"
    "### In Progress\n- [ ] [Current work]\n\n"
    "### Blocked\n- [Issues preventing progress, if any]\n\n"
    "## Key Decisions\n- **[Decision]**: [Brief rationale]\n\n"
    "## Next Steps\n1. [Ordered list of what should happen next]\n\n"
    "## Critical Context\n- [Any data, examples, or references needed to continue]\n- [Or "
    "\"(none)\" if not applicable]\n\n"
    "Keep each section concise. Preserve exact file paths, function names, and error messages.";

// The instructions when an earlier summary is folded into the new one.
inline constexpr std::string_view updatePrompt =
    "The messages above are NEW conversation messages to incorporate into the existing summary "
    "provided in <previous-summary> tags.\n\n"
    "Update the existing structured summary with new information. RULES:\n"
    "- PRESERVE all existing information from the previous summary\n"
    "- ADD new progress, decisions, and context from the new messages\n"
    "- UPDATE the Progress section: move items from \"In Progress\" to \"Done\" when completed\n"
    "- UPDATE \"Next Steps\" based on what was accomplished\n"
    "- PRESERVE exact file paths, function names, and error messages\n"
    "- If something is no longer relevant, you may remove it\n\n"
    "Use this EXACT format:\n\n"
    "## Goal\n[Preserve existing goals, add new ones if the task expanded]\n\n"
    "## Constraints & Preferences\n- [Preserve existing, add new ones discovered]\n\n"
    "## Progress\n### Done\n- [x] [Include previously done items AND newly completed items]\n\n"
    "### In Progress\n- [ ] [Current work - update based on progress]\n\n"
    "### Blocked\n- [Current blockers - remove if resolved]\n\n"
    "## Key Decisions\n- **[Decision]**: [Brief rationale] (preserve all previous, add new)\n\n"
    "## Next Steps\n1. [Update based on current state]\n\n"
    "## Critical Context\n- [Preserve important context, add new if needed]\n\n"
    "Keep each section concise. Preserve exact file paths, function names, and error messages.";

// The instructions of a branch summary, after the conversation of the abandoned messages.
inline constexpr std::string_view branchSummaryPrompt =
    "Create a structured summary of this conversation branch for context when returning later.\n\n"
    "Use this EXACT format:\n\n"
    "## Goal\n[What was the user trying to accomplish in this branch?]\n\n"
    "## Constraints & Preferences\n- [Any constraints, preferences, or requirements mentioned]\n- "
    "[Or \"(none)\" if none were mentioned]\n\n"
    "## Progress\n### Done\n- [x] [Completed tasks/changes]\n\n"
    "### In Progress\n- [ ] [Work that was started but not finished]\n\n"
    "### Blocked\n- [Issues preventing progress, if any]\n\n"
    "## Key Decisions\n- **[Decision]**: [Brief rationale]\n\n"
    "## Next Steps\n1. [What should happen next to continue this work]\n\n"
    "Keep each section concise. Preserve exact file paths, function names, and error messages.";

// A labelled user, shell or assistant text is cut to this many bytes, its truncation marker
// included; one tool call of an assistant message is left out beyond kSummaryCallLimit; a tool
// result contributes at most kSummaryToolResultLimit bytes.
inline constexpr size_t kSummaryTextLimit = 4096;
inline constexpr size_t kSummaryCallLimit = 512;
inline constexpr size_t kSummaryToolResultLimit = 2000;

// The messages as the summary request shows them: "[User]: ...", "[Assistant]: ...",
// "[Assistant tool calls]: name(args); ...", "[Tool result]: ...", "[Bash]: ...", joined by blank
// lines. A text too long for its piece is cut at a character boundary and ends with
// "[…truncated N bytes]"; nothing is dropped without a mark but an overlong tool call.
std::string serializeConversation(std::span<const Message> messages);

// "<conversation>\n" + conversation + "\n</conversation>\n\n" + the instructions: the update
// prompt after the previous summary when there is one, else the checkpoint prompt; then
// "\n\nAdditional focus: " + the custom instructions when given (also when empty).
std::string compactionRequestText(std::string_view conversation,
                                  std::optional<std::string_view> previousSummary,
                                  std::optional<std::string_view> customInstructions);

// "<conversation>\n" + conversation + "\n</conversation>\n\n" + the branch summary prompt.
std::string branchSummaryRequestText(std::string_view conversation);

// Who answers a summary request: the current provider and model, the run's watchdog limits and
// its abort flag.
struct SummaryModel {
    const Provider* provider = nullptr;
    std::string_view modelId;
    const HttpTimeouts* timeouts = nullptr;
    // True once the user asked the request to stop; none: it is never asked.
    std::function<bool()> isAborted;
    // Where the request's body is copied; none: nowhere.
    DebugBodyLog* bodyLog = nullptr;
    // Where the request's diagnostic lines go; none: standard error.
    std::function<void(std::string_view)> diagnostic;
};

// The agent's own: its current provider and model (from `selection`, which must outlive the
// result), its watchdog limits, abort flag, body log and diagnostics.
SummaryModel agentSummaryModel(Agent& agent, const ModelSelection& selection);

struct SummaryAnswer {
    std::string text; // may be empty
    std::optional<Usage> usage;
};

// Sends the system prompt and the user text as one one-shot request and collects the answer. The
// abort flag cancels it: Aborted. Other failures come with the provider's detail.
DetailedResult<SummaryAnswer> requestSummary(const SummaryModel& model, std::string userText);

// The compaction summary of the messages.
DetailedResult<SummaryAnswer> generateSummary(const SummaryModel& model,
                                              std::span<const Message> messages,
                                              std::optional<std::string_view> previousSummary,
                                              std::optional<std::string_view> customInstructions);

} // namespace vesk
