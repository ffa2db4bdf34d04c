#include "providers/request_json.h"
#include "providers/sse_line_splitter.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

std::string quotedUtf8(std::string_view text) {
    std::string out;
    writeJsonString(out, text, kRequestJson);
    return out;
}

TEST(RequestJson, StringWriterEscapesAndReplacesBadUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "\"\""},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\t\n\r\x1b\x7f/", R"("\t\n\r\u001b)"
                            "\x7f"
                            R"(/")"},
        {"\xC3\xA9", "\"\xC3\xA9\""},
        {"\xC3\x28", "\"?(\""},
        {"\xE2\x82", "\"?\""},
        {"\xE2\x82\x41", "\"??A\""},
        {"\xED\xA0\x80", "\"???\""},
        {"\xF4\x90\x80\x80", "\"????\""},
        {"\xC0\x80", "\"??\""},
        {"\xFF", "\"?\""},
        {"ok\xF0\x9F\x98\x80", "\"ok\xF0\x9F\x98\x80\""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(quotedUtf8(in), out) << in;
}

std::string converted(std::string_view tools, ToolListForm form) {
    std::string out;
    writeConvertedTools(out, tools, form);
    return out;
}

TEST(RequestJson, ToolConversion) {
    for (std::string_view bad : {"[]", "not json", R"({"a":1})"})
        EXPECT_EQ(converted(bad, ToolListForm::MessagesApi), "[]");
    std::string tools =
        R"([{"type":"function","function":{"name":"read","description":"Read a file","parameters":{"type":"object","properties":{"path":{"type":"string"}},"required":["path"]}}},)"
        R"({"type":"function","function":"x"},7,)"
        R"({"name":"top","parameters":null},)"
        R"({"type":"function","function":{"name":5}}])";
    EXPECT_EQ(
        converted(tools, ToolListForm::MessagesApi),
        R"([{"name":"read","description":"Read a file","input_schema":{"type":"object","properties":{"path":{"type":"string"}},"required":["path"]}},)"
        R"({"name":"top","description":"","input_schema":null},)"
        R"({"name":"","description":"","input_schema":{"type":"object","properties":{},"required":[]}}])");
    EXPECT_EQ(
        converted(R"([{"function":{"name":"a","description":"d"}}])", ToolListForm::ResponsesApi),
        R"([{"type":"function","name":"a","description":"d","strict":false,"parameters":{"type":"object","properties":{}}}])");
    EXPECT_EQ(
        converted(
            R"([{"function":{"name":"a","parameters":{"n":1.5,"m":-2,"big":18446744073709551615}}}])",
            ToolListForm::GenerativeLanguage),
        R"([{"name":"a","description":"","parameters":{"n":1.5,"m":-2,"big":18446744073709551615}}])");
}

TEST(RequestJson, OutsideJsonIsCheckedBeforeItIsEmbedded) {
    auto valueOrString = [](std::string_view t) {
        std::string out;
        writeJsonValueOrString(out, t);
        return out;
    };
    EXPECT_EQ(valueOrString(R"({"a":[1,2]})"), R"({"a":[1,2]})");
    EXPECT_EQ(valueOrString("{ not json"), R"("{ not json")");
    EXPECT_EQ(valueOrString(R"({"a":1}{"b":2})"), R"("{\"a\":1}{\"b\":2}")");
    auto arguments = [](std::string_view t) {
        std::string out;
        writeArgumentsObject(out, t);
        return out;
    };
    EXPECT_EQ(arguments(R"({"path":"x"})"), R"({"path":"x"})");
    for (std::string_view bad : {"", R"({"path":"x)", "[1]", "\"s\"", "{}}"})
        EXPECT_EQ(arguments(bad), "{}") << bad;
}

TEST(SseLineSplitter, GathersLinesAcrossChunksAndStopsAtTheCap) {
    SseLineSplitter splitter;
    std::vector<std::string> lines;
    auto collect = [&](std::string_view l) {
        lines.emplace_back(l);
        return true;
    };
    std::string longLine = "data: " + std::string(200000, 'x') + "\n";
    std::string stream = "a\r\nb\n" + longLine + "tail";
    for (size_t i = 0; i < stream.size(); i += 1000)
        ASSERT_TRUE(splitter.feed(std::string_view(stream).substr(i, 1000), collect));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "a\r\n");
    EXPECT_EQ(lines[2], longLine);
    EXPECT_EQ(splitter.takeRemainder(), "tail");

    SseLineSplitter small(16);
    EXPECT_TRUE(small.feed("0123456789", collect));
    EXPECT_FALSE(small.feed("0123456789\n", collect));
    EXPECT_TRUE(small.overflowed());
    EXPECT_EQ(lines.size(), 3u);
}

} // namespace
} // namespace vesk
