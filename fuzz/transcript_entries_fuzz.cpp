// The entry readers of a session shown again: the compaction notice the transcript rebuild reads
// from a compaction line (readCompaction), and the string members the model and thinking-level
// look-ups read from an entry line with the scanner (entryStringField). The input is a line; its
// first 17 bytes also make the counts of a compaction entry written by the program.
// - a line is read as a compaction exactly when the project's document reader takes it as an
//   object, and a string member read by the scanner is the one the document reader finds (the
//   two readers of one line);
// - a compaction line and an entry line the program writes read back as written: its counts,
//   and any string (well-formed UTF-8) it holds.
#include "base/json/json_document.h"
#include "base/json/json_scan.h"
#include "base/json/json_writer.h"
#include "base/utf8.h"
#include "interactive/commands/transcript_rebuild.h"
#include "session/compaction.h"
#include "session/session_entries.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace {

using namespace vesk;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "transcript entries fault: %s\n", what);
    __builtin_trap();
}

uint64_t count(const uint8_t* bytes) {
    uint64_t v = 0;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

void checkLine(std::string_view line) {
    const nlohmann::ordered_json doc = parseJsonDocument(line);
    const bool object = !doc.is_discarded() && doc.is_object();
    if (readCompaction(line).has_value() != object)
        fault("a compaction read where the document reader finds no object, or none where it does");
    // The scanner's check has no nesting limit of its own: deeper lines are the loader's to refuse.
    if (!jsonNestingWithin(line, kMaxJsonNesting))
        return;
    for (std::string_view key : {"provider", "modelId", "thinkingLevel"}) {
        std::optional<std::string> expected;
        if (object)
            if (auto it = doc.find(key); it != doc.end() && it->is_string())
                expected = it->get<std::string>();
        if (entryStringField(line, key) != expected)
            fault("the scanner and the document reader read a member differently");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    checkLine(line);
    if (size < 17)
        return 0;

    const std::string_view text = line.substr(17);
    CompactionRecord record;
    record.summary = text;
    record.firstKeptEntryId = "e1";
    record.tokensBefore = count(data);
    if (data[16] & 1)
        record.usage = Usage{.input = count(data + 8), .output = count(data + 8) >> 3};
    const std::string written =
        formatCompactionLine("c1", "e0", "2026-01-01T00:00:00.000Z", record);
    checkLine(written);
    const std::optional<CompactionNotice> notice = readCompaction(written);
    if (!notice || notice->tokensBefore != record.tokensBefore ||
        notice->usagePresent != record.usage.has_value() ||
        (record.usage && (notice->usage.input != record.usage->input ||
                          notice->usage.output != record.usage->output)))
        fault("a compaction line does not read back as written");

    if (!isValidUtf8(text))
        return 0;
    std::string entry = formatEntryHead(SessionEntryKind::ModelChange, "m1", "c1", "t");
    entry += ",\"provider\":";
    writeJsonString(entry, text, kSessionJson);
    entry += ",\"modelId\":\"m\"}";
    checkLine(entry);
    if (entryStringField(entry, "provider") != text)
        fault("an entry's string member does not read back as written");
    return 0;
}
