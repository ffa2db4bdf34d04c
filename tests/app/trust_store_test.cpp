/*
 * Checks the folder trust store kept in trust.json under the agent folder. It covers the file's
 * byte-exact format, and lookups in which the nearest ancestor holding a boolean decides. It also
 * covers saving a folder's or its parent's decision, refusing to overwrite a file it cannot parse,
 * and keeping the file's mode. Project resource detection, the startup trust decision and the
 * trust dialog's choices are checked too.
 */
#include "app/trust_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vesk {
namespace {

class TrustStoreTest : public ::testing::Test {
protected:
    test::TempDir agent{"agent"};
    test::TempDir work{"work"};
    // Each test gets new temporary folders and a store rooted at the agent folder.
    TrustStore store = initTrustStore(agent.path());
};

TEST_F(TrustStoreTest, FileFormatIsByteExact) {
    // Even an empty map is written with braces on their own lines.
    EXPECT_EQ(formatTrustFile({}), "{\n}\n");
    TrustMap map{{"/b", false}, {"/a/x", true}, {"/a", true}};
    // Entries are sorted by key, indented two spaces, separated by commas, and end with a newline.
    EXPECT_EQ(formatTrustFile(map), "{\n  \"/a\": true,\n  \"/a/x\": true,\n  \"/b\": false\n}\n");
    // Any byte a folder name may hold is escaped, so the file stays JSON and reads back the same.
    TrustMap odd{{"/q\"b\\s\nl\x01", true}};
    EXPECT_EQ(formatTrustFile(odd), "{\n  \"/q\\\"b\\\\s\\nl\\u0001\": true\n}\n");
    ASSERT_TRUE(writeTrustFile(store, odd));
    EXPECT_EQ(loadTrustFile(store), odd);
}

TEST_F(TrustStoreTest, NearestEntryWinsAndOnlyBooleansCount) {
    agent.write("trust.json", R"({"/w": true, "/w/sub": false, "/w/n": null, "/w/s": "yes",
                                  "/W/other": false})");
    EXPECT_EQ(lookupTrustDecision(store, "/w"), true);
    EXPECT_EQ(lookupTrustDecision(store, "/w/deep/er"), true);
    EXPECT_EQ(lookupTrustDecision(store, "/w/sub"), false);
    // The path is put in normal form before the lookup, so ".." is resolved first.
    EXPECT_EQ(lookupTrustDecision(store, "/w/sub/x/../y"), false);
    // Entries holding null or a string are not decisions, so lookups fall through to "/w".
    EXPECT_EQ(lookupTrustDecision(store, "/w/n/x"), true);
    EXPECT_EQ(lookupTrustDecision(store, "/w/s"), true);
    EXPECT_EQ(lookupTrustDecision(store, "/W"), std::nullopt); // case matters on Linux
    EXPECT_EQ(lookupTrustDecision(store, "/elsewhere"), std::nullopt);
    // The outer optional is the lookup's success and the inner one is whether an entry was found.
    // The entry names the nearest stored ancestor, here reached after the trailing slash is
    // removed.
    auto entry = lookupTrust(store, "/w/sub/a/b/");
    ASSERT_TRUE(entry && *entry);
    EXPECT_EQ((*entry)->folder, "/w/sub");
    // A folder of any depth finds the decision of a parent.
    std::string deep = "/w/n";
    for (int i = 0; i < 200; ++i)
        deep += "/d";
    EXPECT_EQ(lookupTrustDecision(store, deep), true);
    // Matching starts at the root, so a stored path appearing further down is not an ancestor.
    EXPECT_EQ(lookupTrustDecision(store, "/elsewhere" + deep), std::nullopt);
}

TEST_F(TrustStoreTest, SavesReplaceExactlyTheSameFolder) {
    agent.write("trust.json", R"({"/Proj": false, "/z": true})");
    // "/proj/./" is saved as "/proj". The key "/Proj" is a different folder and is kept, and the
    // rewrite sorts by bytes.
    ASSERT_TRUE(saveTrustDecision(store, "/proj/./", true));
    EXPECT_EQ(agent.read("trust.json"),
              "{\n  \"/Proj\": false,\n  \"/proj\": true,\n  \"/z\": true\n}\n");
    ASSERT_TRUE(saveTrustDecision(store, "/proj", false));
    EXPECT_EQ(loadTrustFile(store).at("/proj"), false);

    // Saving parent trust stores true for "/a/b" and removes an exact entry for "/a/b/c", which is
    // why the false saved in between is gone.
    ASSERT_TRUE(saveParentTrust(store, "/a/b/c"));
    ASSERT_TRUE(saveTrustDecision(store, "/a/b/c", false));
    ASSERT_TRUE(saveParentTrust(store, "/a/b/c"));
    TrustMap map = loadTrustFile(store);
    EXPECT_EQ(map.count("/a/b/c"), 0u);
    EXPECT_EQ(map.at("/a/b"), true);
    // The root has no parent, so this fails with NotFound.
    EXPECT_EQ(saveParentTrust(store, "/"), fail(Error::NotFound));
}

TEST_F(TrustStoreTest, FirstSaveCreatesTheFolderAndFile) {
    TrustStore fresh = initTrustStore(agent / "new/agent");
    // A store whose folder does not exist yet reads as empty, and the first save creates the
    // folders.
    EXPECT_TRUE(loadTrustFile(fresh).empty());
    ASSERT_TRUE(saveTrustDecision(fresh, "/x", true));
    EXPECT_EQ(agent.read("new/agent/trust.json"), "{\n  \"/x\": true\n}\n");
}

TEST_F(TrustStoreTest, UnusableFileIsNeverOverwritten) {
    for (const char* bad : {"{\"/a\": tru", "[true]"}) {
        agent.write("trust.json", bad);
        // An unusable file reads as empty, yet both kinds of save fail with InvalidJson and keep
        // its bytes.
        EXPECT_TRUE(loadTrustFile(store).empty());
        EXPECT_EQ(saveTrustDecision(store, "/x", true), fail(Error::InvalidJson));
        EXPECT_EQ(saveParentTrust(store, "/x/y"), fail(Error::InvalidJson));
        EXPECT_EQ(agent.read("trust.json"), bad);
    }
    agent.write("trust.json", "{}");
    // A folder name that is not valid UTF-8 is refused before the file is touched.
    EXPECT_EQ(saveTrustDecision(store, "/bad\xff", true), fail(Error::InvalidUtf8));
    EXPECT_EQ(agent.read("trust.json"), "{}");
}

TEST_F(TrustStoreTest, SaveKeepsTheFileMode) {
    agent.write("trust.json", "{}");
    ASSERT_EQ(::chmod((agent / "trust.json").c_str(), 0600), 0);
    ASSERT_TRUE(saveTrustDecision(store, "/x", true));
    struct stat st;
    ASSERT_EQ(::stat((agent / "trust.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TrustStoreTest, ProjectResources) {
    std::string home = work / "home";
    std::string proj = work / "home/proj";
    work.write("home/proj/src/file", "");
    // An ordinary source file is not a resource.
    EXPECT_FALSE(projectHasResources(proj, home));
    // The home folder's own shared skills are not the project's.
    work.write("home/.agents/skills/s/SKILL.md", "");
    EXPECT_FALSE(projectHasResources(proj, home));
    // With no home folder given, the ancestor search reaches the home's shared skills and counts
    // them.
    EXPECT_TRUE(projectHasResources(proj, std::nullopt));
    for (const char* name : {"hooks.json", "settings.json", "mcp.json", "skills/x", "SYSTEM.md"}) {
        test::TempDir p("p");
        p.write(std::string(".mivo/") + name, "{}");
        // Each of these entries under .mivo is enough by itself.
        EXPECT_TRUE(projectHasResources(p.path(), home)) << name;
    }
    work.write("home/proj/.agents/skills/t/SKILL.md", "");
    // Resources in an ancestor count, here the project folder above src.
    EXPECT_TRUE(projectHasResources(proj + "/src", home));
}

TEST_F(TrustStoreTest, StartupDecision) {
    std::string plain = work / "plain";
    std::string withRes = work / "res";
    work.write("plain/a", "");
    work.write("res/.mivo/hooks.json", "{}");
    auto decide = [&](std::optional<bool> approve, std::string_view cwd, ProjectTrustMode mode) {
        return decideProjectTrust(approve, &store, cwd, std::nullopt, mode);
    };
    auto d = decide(std::nullopt, plain, ProjectTrustMode::Never);
    // A folder without resources is trusted with no question, even in Never mode.
    EXPECT_TRUE(d.projectTrusted);
    EXPECT_FALSE(d.askTrust);
    d = decide(std::nullopt, withRes, ProjectTrustMode::Ask);
    EXPECT_FALSE(d.projectTrusted);
    EXPECT_TRUE(d.askTrust);
    EXPECT_TRUE(decide(std::nullopt, withRes, ProjectTrustMode::Always).projectTrusted);
    // Never mode asks nothing about a folder that has resources.
    EXPECT_FALSE(decide(std::nullopt, withRes, ProjectTrustMode::Never).askTrust);

    ASSERT_TRUE(saveTrustDecision(store, withRes, false));
    d = decide(std::nullopt, withRes, ProjectTrustMode::Always);
    EXPECT_FALSE(d.projectTrusted);
    // A stored distrust beats Always mode and is reported as storedDecision.
    EXPECT_EQ(d.storedDecision, false);
    // --approve wins over a stored distrust, and no question is asked.
    d = decide(true, withRes, ProjectTrustMode::Ask);
    EXPECT_TRUE(d.projectTrusted);
    EXPECT_FALSE(d.askTrust);
    // An explicit refusal untrusts even a folder without resources in Always mode.
    EXPECT_FALSE(decide(false, plain, ProjectTrustMode::Always).projectTrusted);
    // Without a store nothing is found.
    EXPECT_TRUE(
        decideProjectTrust(std::nullopt, nullptr, withRes, std::nullopt, ProjectTrustMode::Ask)
            .askTrust);
}

TEST_F(TrustStoreTest, DialogChoices) {
    auto rows = trustChoices("/a/b");
    // Five choices, with the parent choice second. The root has no parent, so it gets four.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[1].label, "Trust parent folder (/a)");
    EXPECT_EQ(trustChoices("/").size(), 4u);
    // The 301-byte parent is shortened so that the whole label is 168 bytes.
    EXPECT_EQ(trustChoices("/" + std::string(300, 'x') + "/y")[1].label.size(), 168u);

    auto r = applyTrustChoice(&store, "/p", "trust");
    EXPECT_TRUE(r.projectTrusted);
    EXPECT_EQ(r.note, "Project trusted (saved)");
    EXPECT_EQ(lookupTrustDecision(store, "/p"), true);
    // A session-only distrust changes nothing on disk; the saved true stays.
    r = applyTrustChoice(&store, "/p", "distrust_session");
    EXPECT_FALSE(r.projectTrusted);
    EXPECT_EQ(r.note, "Project untrusted (this session only)");
    EXPECT_EQ(lookupTrustDecision(store, "/p"), true);
    r = applyTrustChoice(&store, "/p/q", "trust_parent");
    EXPECT_EQ(r.note, "Parent folder trusted (saved)");
    // Trusting the parent of "/p/q" stores "/p", which already held true, and adds no entry for
    // "/p/q".
    EXPECT_EQ(loadTrustFile(store), (TrustMap{{"/p", true}}));
}

} // namespace
} // namespace vesk
