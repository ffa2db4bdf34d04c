/*
 * Gives each tool call and tool result of a request an id that the dialect's rule accepts. The
 * constructor first collects the ids that already pass. If all of them pass, it keeps nothing and
 * of() returns every id unchanged. Otherwise it walks the messages in order: each failing call
 * gets a fresh id derived from its place, and each failing result takes the id of the matching
 * open call of the latest assistant message. The replacements are then sorted by block address so
 * lookUp can binary-search them, which means the blocks must stay where they are while this object
 * lives.
 */
#include "providers/replayed_call_ids.h"

#include <algorithm>
#include <functional>

namespace vesk {

namespace {

// This is the character class of CallIdRule::WordCharacters; the nine-character rule reuses it
// without '_' and '-'.
bool isWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// Nine letters and digits, as the agent gives a call that came without an id, drawn from the
// block's place in the conversation: the same conversation gets the same ids in every request,
// which keeps the services' prompt caches warm.
std::string idForPlace(size_t message, size_t block, uint64_t attempt) {
    // The alphabet holds 62 letters and digits, so every generated id passes all four rules, the
    // strictest one included.
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint64_t hash = 14695981039346656037ull; // FNV-1a
    // Each of the three numbers is fed in one byte at a time, low byte first, so a different
    // attempt number gives an unrelated hash.
    for (uint64_t value : {uint64_t{message}, uint64_t{block}, attempt})
        for (int shift = 0; shift < 64; shift += 8) {
            hash ^= (value >> shift) & 0xff;
            hash *= 1099511628211ull;
        }
    std::string id;
    // The hash is read as a base-62 number, lowest digit first: a hash whose remainder by 62 is 0
    // starts the id with 'A'.
    for (int i = 0; i < 9; ++i) {
        id.push_back(kAlphabet[hash % kAlphabet.size()]);
        hash /= kAlphabet.size();
    }
    return id;
}

} // namespace

bool followsCallIdRule(std::string_view id, CallIdRule rule) {
    switch (rule) {
    case CallIdRule::Any:
        return true;
    case CallIdRule::NotEmpty:
        return !id.empty();
    case CallIdRule::WordCharacters:
        return !id.empty() && std::all_of(id.begin(), id.end(), isWordCharacter);
    case CallIdRule::NineAlphanumerics:
        return id.size() == 9 && std::all_of(id.begin(), id.end(), [](char c) {
                   return isWordCharacter(c) && c != '_' && c != '-';
               });
    }
    // Only a value outside the four enumerators reaches this point, and it is accepted.
    return true;
}

ReplayedCallIds::ReplayedCallIds(std::span<const RequestMessage> messages, CallIdRule rule) {
    // The ids that stay, which a new one must not take.
    std::vector<std::string_view> kept;
    bool anyBroken = false;
    for (const RequestMessage& message : messages)
        for (const ContentBlock& block : message.content) {
            std::string_view id;
            if (const auto* call = std::get_if<ToolCall>(&block))
                id = call->id;
            else if (const auto* result = std::get_if<ToolResultBlock>(&block))
                id = result->toolCallId;
            else
                continue;
            if (followsCallIdRule(id, rule))
                kept.push_back(id);
            else
                anyBroken = true;
        }
    // In the common case no id breaks the rule, so replaced_ stays empty and every lookUp returns
    // the id as given.
    if (!anyBroken)
        return;
    // The list is sorted so the collision test below can binary-search it; the views point into
    // the messages, which outlive this constructor.
    std::sort(kept.begin(), kept.end());
    auto newId = [&](size_t message, size_t block) {
        // A generated id that equals a kept id, or one already handed out, is retried with the
        // next attempt number, which changes the hash; the loop ends at the first free id.
        for (uint64_t attempt = 0;; ++attempt) {
            std::string id = idForPlace(message, block, attempt);
            const bool taken = std::binary_search(kept.begin(), kept.end(), std::string_view(id)) ||
                               std::any_of(replaced_.begin(), replaced_.end(),
                                           [&](const auto& entry) { return entry.second == id; });
            if (!taken)
                return id;
        }
    };

    // The replaced calls of the last answer, in order, and whether a result took each already:
    // calls that share an id (all of them empty, say) are answered in turn.
    struct OpenCall {
        std::string_view id;
        size_t entry; // in replaced_
        bool answered = false;
    };
    std::vector<OpenCall> open;
    for (size_t m = 0; m < messages.size(); ++m) {
        // A result can only pair with a call of the most recent assistant message, so calls from
        // earlier answers are no longer matched.
        if (messages[m].role == MessageRole::Assistant)
            open.clear();
        for (size_t b = 0; b < messages[m].content.size(); ++b) {
            const ContentBlock& block = messages[m].content[b];
            if (const auto* call = std::get_if<ToolCall>(&block)) {
                if (followsCallIdRule(call->id, rule))
                    continue;
                // The index into replaced_ is stored rather than a pointer, because later
                // emplace_back calls may move the vector's elements.
                open.push_back({call->id, replaced_.size()});
                replaced_.emplace_back(call, newId(m, b));
            } else if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
                if (followsCallIdRule(result->toolCallId, rule))
                    continue;
                // The first unanswered call with the same id wins. If two calls with empty ids
                // were given A and B, the first empty-id result takes A and the second takes B.
                auto it = std::find_if(open.begin(), open.end(), [&](const OpenCall& c) {
                    return !c.answered && c.id == result->toolCallId;
                });
                // A result with no open call of that id still needs a passing id, so it gets one
                // of its own.
                if (it == open.end()) {
                    replaced_.emplace_back(result, newId(m, b));
                    continue;
                }
                it->answered = true;
                // The id is copied first because emplace_back on the next line may reallocate
                // replaced_ and leave a reference into it dangling.
                std::string id = replaced_[it->entry].second;
                replaced_.emplace_back(result, std::move(id));
            }
        }
    }
    // std::less gives a total order over unrelated pointers, which the built-in < does not
    // promise; lookUp's lower_bound relies on this same order.
    std::sort(replaced_.begin(), replaced_.end(), [](const auto& a, const auto& b) {
        return std::less<const void*>()(a.first, b.first);
    });
}

std::string_view ReplayedCallIds::lookUp(const void* block, std::string_view id) const {
    auto it = std::lower_bound(replaced_.begin(), replaced_.end(), block,
                               [](const auto& entry, const void* key) {
                                   return std::less<const void*>()(entry.first, key);
                               });
    // A block that is not in the list kept its own id (or nothing was replaced at all), so the id
    // passed in is returned.
    if (it != replaced_.end() && it->first == block)
        return it->second;
    return id;
}

} // namespace vesk
