// The branch on the location line, read from a repository's HEAD file (findGitBranch, which
// reads at most 1024 bytes of it and hands them to branchFromHead). The input is the HEAD file.
// - a repository's ".git" folder and a ".git" link file to the same HEAD give the same branch,
//   looked up from a folder below the repository's;
// - an empty or blank HEAD gives none, any other a branch: the text after "ref: refs/heads/",
//   after "ref: ", or "detached", the first two a part of the file's first 1024 bytes;
// - a HEAD that git writes for a branch, "ref: refs/heads/" + name + line feed, reads back as
//   the name whatever bytes it holds (the input's first line, when it is not blank at its ends).
#include "base/text.h"
#include "interactive/git_branch.h"
#include "platform/files.h"
#include "scratch_folder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace vesk;

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "git branch fault: %s\n", what);
    __builtin_trap();
}

struct Repositories {
    std::string plainHead;  // <root>/plain/.git/HEAD
    std::string plainBelow; // <root>/plain/a/b
    std::string linkedHead; // <root>/store/HEAD, named by <root>/linked/.git
    std::string linkedBelow;
};

const Repositories& repositories() {
    static const Repositories r = [] {
        const std::string& root = fuzz::scratchFolder("git-branch");
        Repositories r{root + "/plain/.git/HEAD", root + "/plain/a/b", root + "/store/HEAD",
                       root + "/linked/a"};
        if (!makePath(root + "/plain/.git") || !makePath(r.plainBelow) ||
            !makePath(root + "/store") || !makePath(r.linkedBelow) ||
            !writeFileAtomic(root + "/linked/.git", "gitdir: ../store\n"))
            fault("cannot make the repositories");
        return r;
    }();
    return r;
}

std::optional<std::string> branchOf(std::string_view head) {
    const Repositories& r = repositories();
    if (!writeFileAtomic(r.plainHead, head) || !writeFileAtomic(r.linkedHead, head))
        fault("cannot write HEAD");
    const std::optional<std::string> plain = findGitBranch(r.plainBelow);
    if (findGitBranch(r.linkedBelow) != plain)
        fault("a .git folder and a .git link file to the same HEAD disagree");
    return plain;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> branch = branchOf(input);
    const std::string_view read = input.substr(0, 1024);
    const std::string_view trimmed = trimBytes(read, " \t\n\r");
    if (trimmed.empty() != !branch.has_value())
        fault("a branch of a blank HEAD, or none of another");
    if (branch && *branch != "detached" && trimmed.find(*branch) == std::string_view::npos)
        fault("a branch that is not in the HEAD file");

    const std::string_view name = input.substr(0, std::min(input.find('\n'), input.size()));
    if (!name.empty() && trimBytes(name, " \t\n\r") == name && name.size() < 1024 - 17) {
        const std::optional<std::string> named =
            branchOf("ref: refs/heads/" + std::string(name) + "\n");
        if (named != name)
            fault("a branch name written as git writes it does not read back");
    }
    return 0;
}
