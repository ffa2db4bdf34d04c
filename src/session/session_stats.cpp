/*
 * Counts what a session's message entries hold by scanning each entry's JSON line for a fixed set
 * of members, without building message objects, and renders the totals as the styled /session
 * text. computeSessionStats hands entries to countEntry, either on one thread or in fixed slices
 * on worker threads, and mergeStats folds the partial totals together in slice order. Each write
 * function appends one piece to a shared output string, and formatSessionStatsText calls them in
 * display order, ending with one line per model row.
 */
#include "session/session_stats.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "agent/message_json.h" // kMaxMessageLineNesting
#include "base/json/json_scan.h"
#include "session/parallel_for.h"

namespace vesk {

namespace {

constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kGrey = "\x1b[90m";
constexpr std::string_view kReset = "\x1b[0m";

// Any '.', 'e' or 'E' sends a number to the double parse, so "1e3" reads as 1000 instead of
// failing the integer parse.
bool isFloatText(std::string_view raw) {
    return raw.find_first_of(".eE") != std::string_view::npos;
}

// A token count as the statistics read it: a positive integer as itself, a positive float cut
// toward zero, anything else 0.
uint64_t readCount(std::optional<std::string_view> raw) {
    // A first byte that is neither a digit nor '-' (a string, null, true, an object) gives 0, and
    // so does any negative number, such as "-5".
    if (!raw || raw->empty() || (raw->front() != '-' && !std::isdigit(uint8_t(raw->front()))))
        return 0;
    if (raw->front() == '-')
        return 0;
    // Integer text such as "12" gives 12. Text too large for 64 bits, such as
    // "20000000000000000000", fails here and falls through to the double parse.
    if (!isFloatText(*raw)) {
        uint64_t value = 0;
        auto [end, ec] = std::from_chars(raw->data(), raw->data() + raw->size(), value);
        if (ec == std::errc() && end == raw->data() + raw->size())
            return value;
        // Beyond 64 bits the JSON reader holds the number as a float: read it as one.
    }
    double value = 0;
    auto [end, ec] = std::from_chars(raw->data(), raw->data() + raw->size(), value);
    // Zero and unparseable text give 0, and "3.9" gives 3 through the truncating cast below.
    if (ec != std::errc() || !(value > 0))
        return 0;
    // Values of 2^64 and above cannot be cast to uint64_t, so they saturate: the 2e19 above gives
    // the type's maximum.
    if (value >= 18446744073709551616.0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}

// A cost total: any JSON number as a double, negative values included; anything else 0.
double readCost(std::optional<std::string_view> raw) {
    // The same front check as readCount, but negatives are kept; "-inf" passes that check and
    // parses, then the finiteness test turns it into 0.
    if (!raw || raw->empty() || (raw->front() != '-' && !std::isdigit(uint8_t(raw->front()))))
        return 0;
    double value = 0;
    auto [end, ec] = std::from_chars(raw->data(), raw->data() + raw->size(), value);
    if (ec != std::errc() || !std::isfinite(value))
        return 0;
    return value;
}

// A linear search by key adds to a row that is found and appends a new key at the end, which keeps
// keys unique and rows in first-seen order.
void addToRow(std::vector<ModelUsageRow>& rows, std::string_view key, uint64_t tokens,
              double cost) {
    for (auto& row : rows)
        if (row.key == key) {
            row.tokens += tokens;
            row.cost += cost;
            return;
        }
    rows.push_back({std::string(key), tokens, cost});
}

// Adds one entry's message to the figures; entries that are no message, or whose line cannot be
// read, add nothing.
void countEntry(SessionStats& stats, const SessionEntryRef& entry) {
    if (entry.kind != SessionEntryKind::Message)
        return;
    static constexpr std::array<std::string_view, 1> kEntryKeys{"message"};
    std::array<std::optional<std::string_view>, 1> entryValues;
    // For an entry flagged checkedObject, only the opening of the object is checked before
    // scanning. Otherwise the whole line is validated under the kMaxMessageLineNesting limit, and
    // a line that fails is skipped.
    if (entry.checkedObject) {
        if (!isJsonObjectText(entry.line.substr(skipJsonWhitespace(entry.line, 0))))
            return;
        scanJsonMembers(entry.line, kEntryKeys, entryValues);
    } else if (!validJsonObjectMembers(entry.line, kEntryKeys, entryValues,
                                       kMaxMessageLineNesting)) {
        return;
    }
    const std::optional<std::string_view>& message = entryValues[0];
    // A missing or non-object "message" skips the entry before any counter moves.
    if (!isJsonObjectText(message))
        return;

    static constexpr std::array<std::string_view, 5> kMessageKeys{"role", "content", "usage",
                                                                  "provider", "model"};
    std::array<std::optional<std::string_view>, 5> m;
    scanJsonMembers(*message, kMessageKeys, m);
    const std::string role = jsonStringValue(m[0]).value_or("");
    const bool assistant = role == "assistant";

    // Every readable message counts in the total, whatever its role; a message with no role reads
    // as empty and adds to no role counter.
    ++stats.messages;
    if (role == "user")
        ++stats.userMessages;
    else if (assistant)
        ++stats.assistantMessages;
    else if (role == "toolResult")
        ++stats.toolResults;

    // Tool calls are counted only in an assistant message's content array, one for each object
    // element whose "type" is toolCall.
    if (assistant && isJsonArrayText(m[1])) {
        static constexpr std::array<std::string_view, 1> kTypeKey{"type"};
        forEachJsonElement(*m[1], [&](std::string_view element) {
            std::array<std::optional<std::string_view>, 1> type;
            if (isJsonObjectText(element)) {
                scanJsonMembers(element, kTypeKey, type);
                // Matches either the raw quoted token or its string value as jsonStringValue reads
                // it.
                if (type[0] == "\"toolCall\"" || jsonStringValue(type[0]) == "toolCall")
                    ++stats.toolCalls;
            }
            return true;
        });
    }

    // Usage from a message of any role adds to the token and cost totals; with no usage object the
    // entry ends here with only its counts.
    if (!isJsonObjectText(m[2]))
        return;
    static constexpr std::array<std::string_view, 5> kUsageKeys{"input", "output", "cacheRead",
                                                                "totalTokens", "cost"};
    std::array<std::optional<std::string_view>, 5> u;
    scanJsonMembers(*m[2], kUsageKeys, u);
    // totalTokens is read once, so a model row's tokens are the same figure that the totals
    // receive.
    const uint64_t total = readCount(u[3]);
    double cost = 0;
    // Cost is taken only from usage.cost.total; a cost that is not an object leaves 0.
    if (isJsonObjectText(u[4]))
        cost = readCost(findJsonMember(*u[4], "total"));
    stats.inputTokens += readCount(u[0]);
    stats.outputTokens += readCount(u[1]);
    stats.cacheReadTokens += readCount(u[2]);
    stats.totalTokens += total;
    stats.cost += cost;
    if (!assistant)
        return;
    const std::string provider = jsonStringValue(m[3]).value_or("");
    const std::string model = jsonStringValue(m[4]).value_or("");
    if (provider.empty() || model.empty())
        addToRow(stats.perModel, "(unknown)", total, cost);
    else
        addToRow(stats.perModel, provider + "/" + model, total, cost);
}

// Rows are re-added through addToRow, which keeps keys unique, and since parts merge in slice
// order, each key's row sits where it first occurs in the file.
void mergeStats(SessionStats& into, const SessionStats& part) {
    into.messages += part.messages;
    into.userMessages += part.userMessages;
    into.assistantMessages += part.assistantMessages;
    into.toolCalls += part.toolCalls;
    into.toolResults += part.toolResults;
    into.inputTokens += part.inputTokens;
    into.cacheReadTokens += part.cacheReadTokens;
    into.outputTokens += part.outputTokens;
    into.totalTokens += part.totalTokens;
    into.cost += part.cost;
    for (const auto& row : part.perModel)
        addToRow(into.perModel, row.key, row.tokens, row.cost);
}

void appendNumber(std::string& out, uint64_t value) {
    out += std::to_string(value);
}

// Fixed-point text with the given digits after the point, independent of the C locale.
std::string fixedText(double value, int digits) {
    // to_chars fails when the fixed text does not fit in 64 bytes, as with 1e100, and the value
    // then shows as "?".
    std::array<char, 64> buffer{};
    auto [end, ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                      std::chars_format::fixed, digits);
    if (ec != std::errc())
        return "?";
    return std::string(buffer.data(), end);
}

void appendStyled(std::string& out, std::string_view style, std::string_view text) {
    out += style;
    out += text;
    out += kReset;
}

} // namespace

SessionStats computeSessionStats(std::span<const SessionEntryRef* const> entries) {
    // Long sessions are counted in slices on several threads; the slices are merged in file
    // order, so rows keep the order in which their keys first occur.
    constexpr size_t kSlice = 2048;
    // Ceiling division: 5000 entries make (5000 + 2047) / 2048 = 3 slices, covering 0-2047,
    // 2048-4095 and 4096-4999. Up to 2048 entries, zero included, stay on this thread.
    const size_t slices = (entries.size() + kSlice - 1) / kSlice;
    if (slices <= 1) {
        SessionStats stats;
        for (const SessionEntryRef* entry : entries)
            countEntry(stats, *entry);
        return stats;
    }
    // Each slice writes only its own element of parts, so the threads share no counters, and the
    // merge runs once parallelFor returns.
    std::vector<SessionStats> parts(slices);
    parallelFor(slices, 8, [&](size_t slice) {
        const size_t end = std::min(entries.size(), (slice + 1) * kSlice);
        for (size_t i = slice * kSlice; i < end; ++i)
            countEntry(parts[slice], *entries[i]);
    });
    SessionStats stats;
    for (const auto& part : parts)
        mergeStats(stats, part);
    return stats;
}

SessionStats computeSessionStats(const SessionStore& store) {
    const std::vector<const SessionEntryRef*> entries = store.entrySnapshot();
    return computeSessionStats(entries);
}

void writeStatsTitle(std::string& out) {
    appendStyled(out, kBold, "Session Info");
    out += '\n';
}

void writeStatsFileLine(std::string& out, std::string_view path) {
    appendStyled(out, kGrey, "File: " + std::string(path));
    out += '\n';
}

void writeStatsIdLine(std::string& out, std::string_view id) {
    appendStyled(out, kGrey, "ID: " + std::string(id));
    out += "\n\n";
}

void writeStatsMessagesHeading(std::string& out) {
    appendStyled(out, kBold, "Messages");
    out += '\n';
}

void writeStatsMessageCounts(std::string& out, const SessionStats& stats) {
    out += "Total: ";
    appendNumber(out, stats.messages);
    out += "\nUser: ";
    appendNumber(out, stats.userMessages);
    out += "\nAssistant: ";
    appendNumber(out, stats.assistantMessages);
    out += "\nTools: ";
    appendNumber(out, stats.toolCalls);
    out += " calls, ";
    appendNumber(out, stats.toolResults);
    out += " results\n\n";
}

void writeStatsTokensHeading(std::string& out) {
    appendStyled(out, kBold, "Tokens");
    out += '\n';
}

void writeStatsInputLine(std::string& out, uint64_t input) {
    out += "Input: ";
    appendNumber(out, input);
    out += '\n';
}

StatsCacheFigures statsCacheFigures(uint64_t input, uint64_t cacheRead) {
    StatsCacheFigures figures;
    figures.cached = cacheRead;
    // Input 200 with cacheRead 50 gives 25.0% and 150 uncached. cacheRead 300 gives 150.0% and 0
    // uncached: the percentage is not capped, and the comparison keeps the unsigned subtraction
    // from wrapping.
    figures.percentage =
        input == 0 ? 0.0 : static_cast<double>(cacheRead) * 100.0 / static_cast<double>(input);
    figures.uncached = cacheRead > input ? 0 : input - cacheRead;
    return figures;
}

void writeStatsCacheLines(std::string& out, const StatsCacheFigures& figures) {
    appendStyled(out, kGrey, "  Cached: ");
    appendNumber(out, figures.cached);
    out += " (" + fixedText(figures.percentage, 1) + "%)\n";
    appendStyled(out, kGrey, "  Uncached: ");
    appendNumber(out, figures.uncached);
    out += '\n';
}

void writeStatsOutputLine(std::string& out, uint64_t output, uint64_t total) {
    out += "Output: ";
    appendNumber(out, output);
    out += "\nTotal: ";
    appendNumber(out, total);
    out += "\n\n";
}

void writeStatsCostHeading(std::string& out) {
    appendStyled(out, kBold, "Cost");
    out += '\n';
}

void writeStatsCostTotal(std::string& out, double cost) {
    // readCost keeps negative values, so a total of -0.5 prints as $-0.500.
    out += "Total: $" + fixedText(cost, 3) + "\n";
}

void writeStatsModelLine(std::string& out, std::string_view key, double cost,
                         std::string_view tokenCount) {
    appendStyled(out, kGrey,
                 "  " + std::string(key) + ": $" + fixedText(cost, 3) + " (" +
                     std::string(tokenCount) + " tokens)");
    out += '\n';
}

std::string formatSessionStatsText(std::string_view path, std::string_view id,
                                   const SessionStats& stats) {
    std::string out;
    writeStatsTitle(out);
    writeStatsFileLine(out, path);
    writeStatsIdLine(out, id);
    writeStatsMessagesHeading(out);
    writeStatsMessageCounts(out, stats);
    writeStatsTokensHeading(out);
    writeStatsInputLine(out, stats.inputTokens);
    writeStatsCacheLines(out, statsCacheFigures(stats.inputTokens, stats.cacheReadTokens));
    writeStatsOutputLine(out, stats.outputTokens, stats.totalTokens);
    writeStatsCostHeading(out);
    writeStatsCostTotal(out, stats.cost);
    // Model lines follow the cost total, one for each row in first-occurrence order, with token
    // counts shortened by formatStatsTokenCount.
    for (const auto& row : stats.perModel)
        writeStatsModelLine(out, row.key, row.cost, formatStatsTokenCount(row.tokens));
    return out;
}

std::string formatStatsTokenCount(uint64_t count) {
    if (count < 1000)
        return std::to_string(count);
    // Thousands are cut, not rounded: 999,999 gives "999k".
    if (count < 1'000'000)
        return formatThousands(count / 1000);
    // 2,500,000 gives "2.5M". At the uint64_t maximum the text is "18446744073709.6M", which is 17
    // bytes, so "?" is returned.
    std::string text = fixedText(static_cast<double>(count) / 1'000'000.0, 1) + "M";
    // The counter's column holds 16 bytes.
    return text.size() > 16 ? "?" : text;
}

std::string formatThousands(uint64_t value) {
    return std::to_string(value) + "k";
}

} // namespace vesk
