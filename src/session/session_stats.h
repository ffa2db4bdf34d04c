// What a session file holds, counted: messages by role, tool calls, tokens and cost over every
// entry of every branch, with one row per provider and model, and the writers of the statistics
// text the /session command shows. The RPC session-statistics command reads the counters alone.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "session/session_store.h"

namespace vesk {

// One model's share of the tokens and cost. The key is provider + "/" + model, or "(unknown)"
// for an assistant message that does not name both.
struct ModelUsageRow {
    std::string key;
    uint64_t tokens = 0;
    double cost = 0;
};

struct SessionStats {
    uint64_t messages = 0;
    uint64_t userMessages = 0;
    uint64_t assistantMessages = 0;
    uint64_t toolCalls = 0; // toolCall blocks of assistant messages
    uint64_t toolResults = 0;
    uint64_t inputTokens = 0;
    uint64_t cacheReadTokens = 0;
    uint64_t outputTokens = 0;
    uint64_t totalTokens = 0;
    double cost = 0;
    // In the order each key first occurs in the file; keys are unique.
    std::vector<ModelUsageRow> perModel;
};

// Sums the message entries among the given ones (every other kind adds nothing, even with a
// "usage"). A line that is no JSON object, or whose "message" is no object, is skipped whole.
// Provider and model are the assistant message's own members, never a same-named key elsewhere in
// the line (a tool call's arguments).
SessionStats computeSessionStats(std::span<const SessionEntryRef* const> entries);
// Every entry of the store, all branches, as it stands when called; appends made meanwhile by
// another thread are not counted.
SessionStats computeSessionStats(const SessionStore& store);

// The pieces of the statistics text, in the order the /session command writes them. Bold and grey
// are raw SGR sequences (ESC[1m, ESC[90m, closed by ESC[0m).
void writeStatsTitle(std::string& out);
void writeStatsFileLine(std::string& out, std::string_view path);
void writeStatsIdLine(std::string& out, std::string_view id);
void writeStatsMessagesHeading(std::string& out);
void writeStatsMessageCounts(std::string& out, const SessionStats& stats);
void writeStatsTokensHeading(std::string& out);
void writeStatsInputLine(std::string& out, uint64_t input);
// The cache figures the /session command derives from the input and cache-read counts.
struct StatsCacheFigures {
    uint64_t cached = 0;
    double percentage = 0; // cached * 100 / input; 0 when input is 0
    uint64_t uncached = 0; // input - cached, 0 when cached exceeds input
};
StatsCacheFigures statsCacheFigures(uint64_t input, uint64_t cacheRead);
void writeStatsCacheLines(std::string& out, const StatsCacheFigures& figures);
void writeStatsOutputLine(std::string& out, uint64_t output, uint64_t total);
void writeStatsCostHeading(std::string& out);
void writeStatsCostTotal(std::string& out, double cost);
void writeStatsModelLine(std::string& out, std::string_view key, double cost,
                         std::string_view tokenCount);

// The whole statistics text of a store: every piece above in order.
std::string formatSessionStatsText(std::string_view path, std::string_view id,
                                   const SessionStats& stats);

// 999 -> "999", 1,999 -> "1k", 1,234,567 -> "1.2M".
std::string formatStatsTokenCount(uint64_t count);
// The value in decimal followed by "k"; nothing is divided here. The footer's token counter
// uses it too.
std::string formatThousands(uint64_t value);

} // namespace vesk
