// What the prompt editor takes back from the external editor's file, and when the file is kept
// because it holds what the editor did not take.
#include "interactive/external_edit.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

TEST(ExternalEdit, TakesTheTextUpToTheBoundAndKeepsTheFileOtherwise) {
    test::TempDir dir;
    const std::string path = dir / "prompt.md";
    struct Case {
        std::string written;
        size_t limit;
        std::optional<std::string> text; // none: the draft stays
        bool keepFile;
        std::string note; // a piece of it; empty: no note
    };
    const std::string big(100 * 1024, 'a'); // well past the 64 KiB once taken
    const Case cases[] = {
        {"edited\nsecond line\n\r\n  ", kEditedTextLimit, "edited\nsecond line", false, ""},
        {big + "\nend", kEditedTextLimit, big + "\nend", false, ""},
        {"", kEditedTextLimit, "", false, ""},
        // Cut at the bound, never inside the character that crosses it.
        {"abc\xc3\xa9xyz", 4, "abc", true, "longer than 4 bytes: the prompt holds its start"},
        {"abcd\xc3\xa9", 5, "abcd", true, "the whole text is kept in " + path},
        {"abcd", 4, "abcd", false, ""},
        {"caf\xe9 latin-1", kEditedTextLimit, std::nullopt, true, "not UTF-8"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeFileAtomic(path, c.written));
        const EditedText got = takeEditedText(path, c.limit);
        const std::string what = c.written.substr(0, 20) + " limit " + std::to_string(c.limit);
        EXPECT_EQ(got.text, c.text) << what;
        EXPECT_EQ(got.keepFile, c.keepFile) << what;
        if (c.note.empty())
            EXPECT_EQ(got.note, "") << what;
        else
            EXPECT_NE(got.note.find(c.note), std::string::npos) << what << ": " << got.note;
    }

    // The bound is 8 MiB: a text just over it is cut and kept.
    ASSERT_TRUE(writeFileAtomic(path, std::string(kEditedTextLimit + 1, 'z')));
    const EditedText over = takeEditedText(path);
    ASSERT_TRUE(over.text);
    EXPECT_EQ(over.text->size(), size_t{8} << 20);
    EXPECT_TRUE(over.keepFile);
    EXPECT_NE(over.note.find("longer than 8 MiB"), std::string::npos) << over.note;
}

TEST(ExternalEdit, AFileThatCannotBeReadIsKeptAndNamed) {
    test::TempDir dir;
    const std::string path = dir / "prompt.md";
    // A folder where the file was: no text, and the path is named.
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    const EditedText folder = takeEditedText(path);
    EXPECT_FALSE(folder.text);
    EXPECT_TRUE(folder.keepFile);
    EXPECT_NE(folder.note.find("could not be read"), std::string::npos) << folder.note;
    EXPECT_NE(folder.note.find(path), std::string::npos) << folder.note;

    // Gone altogether (the editor removed it): nothing to keep, the draft stays.
    const EditedText gone = takeEditedText(dir / "missing.md");
    EXPECT_FALSE(gone.text);
    EXPECT_FALSE(gone.keepFile);
    EXPECT_NE(gone.note.find("no file"), std::string::npos) << gone.note;
}

} // namespace
} // namespace vesk
