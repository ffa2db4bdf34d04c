// settings.json writer: merges the record into the parsed user file, so keys the program does not
// know (and the lists it reads but never writes) keep their values and places.
#include "app/settings.h"

#include <nlohmann/json.hpp>

#include "app/paths.h"
#include "base/json/json_writer.h"
#include "base/json/json_document.h"
#include "platform/files.h"

namespace vesk {

using Json = nlohmann::ordered_json;

namespace {

// Cap passed to readFile: 1024 * 1024 = 1,048,576 bytes. Any read error other than FileNotFound
// makes saveSettings return that error without writing anything.
constexpr size_t kSettingsFileLimit = 1024 * 1024;

// The value the user's own file should get: a value the project overlay introduced and nobody
// changed since belongs to the project, so the user's own value is written in its place.
template <typename T> const T& own(const T& current, const T* user, const T* overlay) {
    // Only `==` is required of T. Example: the overlay set theme to "dark", the user's own file
    // had "light", and the current value is still "dark", so "light" is returned. If the current
    // value were "blue", or if the user's value were also "dark", the current value is returned.
    if (user && overlay && current == *overlay && !(*user == *overlay))
        return *user;
    return current;
}

// The record as the user's file should hold it.
Settings userValues(const Settings& s) {
    // When either layer is missing, no overlay value can be told apart from the user's own, so the
    // record is written unchanged.
    const Settings* u = s.userLayer.get();
    const Settings* o = s.overlayLayer.get();
    if (!u || !o)
        return s;
    Settings r = s;
// Only fields listed here are stripped of overlay values. A new setting with no OWN line would
// have a project's value copied into the user's file.
#define OWN(field) r.field = own(s.field, &u->field, &o->field)
    OWN(enabledModels);
    OWN(defaultProvider);
    OWN(defaultModel);
    OWN(theme);
    OWN(compaction.reserveTokens);
    OWN(compaction.keepRecentTokens);
    OWN(compaction.enabled);
    OWN(httpIdleTimeoutMs);
    OWN(fullscreenWheelScrollLines);
    OWN(imageWidthCells);
    OWN(autocompleteMaxVisible);
    OWN(treeFilterMode);
    OWN(showImages);
    OWN(steeringMode);
    OWN(followUpMode);
    OWN(defaultProjectTrust);
    OWN(hideThinkingBlock);
    OWN(enableSkillCommands);
    OWN(editorPaddingX);
    OWN(outputPad);
    OWN(tuiMode);
    OWN(clearOnShrink);
    OWN(showTerminalProgress);
    OWN(quietStartup);
    OWN(doubleEscapeAction);
    OWN(defaultThinkingLevel);
    OWN(fullscreenScrollbar);
    OWN(fullscreenCopyOnSelect);
    OWN(fullscreenExitOutput);
    OWN(transport);
    OWN(sessionShareDestination);
    OWN(cacheWarming);
    OWN(markdown.mermaid);
    OWN(collapseChangelog);
    OWN(images.autoResize);
    OWN(images.blockImages);
    OWN(showHardwareCursor);
    OWN(warnings.anthropicExtraUsage);
    OWN(notices.cacheMisses);
    OWN(notices.cacheWarming);
    OWN(notices.compactionCosts);
    OWN(notices.reasoningDrops);
#undef OWN
    return r;
}

// Header maps to the string "header" and True to true. False, and any value the switch does not
// name, map to false.
Json quietStartupJson(QuietStartup q) {
    switch (q) {
    case QuietStartup::Header:
        return "header";
    case QuietStartup::True:
        return true;
    case QuietStartup::False:
        break;
    }
    return false;
}

class Merger {
public:
    // Holds a reference to the parsed document, which must outlive the Merger. Every write lands
    // straight in that document.
    explicit Merger(Json& doc) : doc_(doc) {}

    // Written when it differs from its default or the file already holds the key.
    template <typename T> void byDefault(const char* key, const T& value, const T& def, Json json) {
        // The JSON argument is built even when it goes unused. A default value with the key absent
        // writes nothing, which keeps the file small. A key already present is overwritten in
        // place, even with a default, and keeps its position in the ordered object.
        if (!(value == def) || doc_.contains(key))
            doc_[key] = std::move(json);
    }

    // A nested object written member by member under the default rule; the file's other members
    // of that object follow the program's, in their order.
    struct Member {
        // Each caller computes this flag by comparing against the default record, so the struct
        // itself never looks at defaults.
        const char* name;
        bool differs;
        Json json;
    };
    void nested(const char* key, std::initializer_list<Member> members) {
        object(key, members, false);
    }

    // Builds the object from the given members, always.
    void always(const char* key, std::initializer_list<Member> members) {
        object(key, members, true);
    }

private:
    void object(const char* key, std::initializer_list<Member> members, bool everyMember) {
        const Json* old = nullptr;
        // A key that holds a non-object value counts as absent. If anything is then written, that
        // value is replaced whole.
        if (auto it = doc_.find(key); it != doc_.end() && it->is_object())
            old = &*it;
        Json fresh = Json::object();
        for (const auto& m : members)
            if (everyMember || m.differs || (old && old->contains(m.name)))
                fresh[m.name] = m.json;
        // When nothing differs and the file had none of these members, the key is left exactly as
        // found, including any non-object value it holds.
        if (fresh.empty())
            return;
        // The program's members are inserted first and the file's unknown members after them.
        // Assigning an existing key of an ordered_json keeps its place in the document.
        keepOthers(fresh, old, members);
        doc_[key] = std::move(fresh);
    }

    static void keepOthers(Json& fresh, const Json* old, std::initializer_list<Member> members) {
        if (!old)
            return;
        // A member the program names has already been decided by `object`, so copying it again
        // here would undo that decision.
        for (const auto& [k, v] : old->items()) {
            bool ours = false;
            // A plain linear scan, which is fine for the short member lists used here (at most
            // four).
            for (const auto& m : members)
                ours = ours || k == m.name;
            if (!ours)
                fresh[k] = v;
        }
    }

    Json& doc_;
};

void mergeInto(Json& doc, const Settings& s) {
    // A default-constructed record gives the values that the byDefault and nested rules compare
    // against.
    const Settings d; // the defaults
    Merger m(doc);
    // All three compaction values are written on every save, whatever they equal. Unknown members
    // of the file's "compaction" object are kept after them.
    m.always("compaction", {{"enabled", true, s.compaction.enabled},
                            {"reserveTokens", true, s.compaction.reserveTokens},
                            {"keepRecentTokens", true, s.compaction.keepRecentTokens}});
    // An unset optional leaves any existing key in the file untouched. This differs from
    // enabledModels, whose key is erased.
    if (s.defaultProvider)
        doc["defaultProvider"] = *s.defaultProvider;
    if (s.defaultModel)
        doc["defaultModel"] = *s.defaultModel;
    if (s.defaultThinkingLevel)
        doc["defaultThinkingLevel"] = std::string(thinkingLevelWord(*s.defaultThinkingLevel));
    if (s.theme)
        doc["theme"] = *s.theme;
    // These two keys and tuiMode are written on every save, even when they hold the default.
    doc["showImages"] = s.showImages;
    doc["imageWidthCells"] = s.imageWidthCells;
    // No list means every model: the key goes, or the file would keep restricting the scope.
    if (s.enabledModels)
        doc["enabledModels"] = *s.enabledModels;
    else
        doc.erase("enabledModels");
    doc["tuiMode"] = settingsWord(s.tuiMode);
    m.byDefault("steeringMode", s.steeringMode, d.steeringMode, settingsWord(s.steeringMode));
    m.byDefault("followUpMode", s.followUpMode, d.followUpMode, settingsWord(s.followUpMode));
    m.byDefault("fullscreenScrollbar", s.fullscreenScrollbar, d.fullscreenScrollbar,
                settingsWord(s.fullscreenScrollbar));
    // An unset line count is written as the string "auto" instead of a number.
    m.byDefault("fullscreenWheelScrollLines", s.fullscreenWheelScrollLines,
                d.fullscreenWheelScrollLines,
                s.fullscreenWheelScrollLines ? Json(*s.fullscreenWheelScrollLines) : Json("auto"));
    m.byDefault("defaultProjectTrust", s.defaultProjectTrust, d.defaultProjectTrust,
                settingsWord(s.defaultProjectTrust));
    m.byDefault("hideThinkingBlock", s.hideThinkingBlock, d.hideThinkingBlock, s.hideThinkingBlock);
    m.byDefault("enableSkillCommands", s.enableSkillCommands, d.enableSkillCommands,
                s.enableSkillCommands);
    m.byDefault("editorPaddingX", s.editorPaddingX, d.editorPaddingX, s.editorPaddingX);
    // outputPad is stored as the integer 1 or 0, not as a JSON boolean.
    m.byDefault("outputPad", s.outputPad, d.outputPad, s.outputPad ? 1 : 0);
    m.byDefault("autocompleteMaxVisible", s.autocompleteMaxVisible, d.autocompleteMaxVisible,
                s.autocompleteMaxVisible);
    m.byDefault("clearOnShrink", s.clearOnShrink, d.clearOnShrink, s.clearOnShrink);
    m.byDefault("showTerminalProgress", s.showTerminalProgress, d.showTerminalProgress,
                s.showTerminalProgress);
    m.byDefault("quietStartup", s.quietStartup, d.quietStartup, quietStartupJson(s.quietStartup));
    m.byDefault("doubleEscapeAction", s.doubleEscapeAction, d.doubleEscapeAction,
                settingsWord(s.doubleEscapeAction));
    m.byDefault("treeFilterMode", s.treeFilterMode, d.treeFilterMode,
                settingsWord(s.treeFilterMode));
    m.byDefault("httpIdleTimeoutMs", s.httpIdleTimeoutMs, d.httpIdleTimeoutMs, s.httpIdleTimeoutMs);
    m.byDefault("fullscreenCopyOnSelect", s.fullscreenCopyOnSelect, d.fullscreenCopyOnSelect,
                s.fullscreenCopyOnSelect);
    m.byDefault("fullscreenExitOutput", s.fullscreenExitOutput, d.fullscreenExitOutput,
                settingsWord(s.fullscreenExitOutput));
    m.byDefault("transport", s.transport, d.transport, settingsWord(s.transport));
    m.byDefault("sessionShareDestination", s.sessionShareDestination, d.sessionShareDestination,
                settingsWord(s.sessionShareDestination));
    m.byDefault("cacheWarming", s.cacheWarming, d.cacheWarming, settingsWord(s.cacheWarming));
    // Each member's `differs` flag decides on its own whether that member appears. An object whose
    // members are all default and absent from the file is not created.
    m.nested("markdown", {{"mermaid", s.markdown.mermaid != d.markdown.mermaid,
                           settingsWord(s.markdown.mermaid)}});
    m.byDefault("collapseChangelog", s.collapseChangelog, d.collapseChangelog, s.collapseChangelog);
    m.nested("images",
             {{"autoResize", s.images.autoResize != d.images.autoResize, s.images.autoResize},
              {"blockImages", s.images.blockImages != d.images.blockImages, s.images.blockImages}});
    m.byDefault("showHardwareCursor", s.showHardwareCursor, d.showHardwareCursor,
                s.showHardwareCursor);
    m.nested("warnings", {{"anthropicExtraUsage",
                           s.warnings.anthropicExtraUsage != d.warnings.anthropicExtraUsage,
                           s.warnings.anthropicExtraUsage}});
    m.nested(
        "notices",
        {{"cacheMisses", s.notices.cacheMisses != d.notices.cacheMisses, s.notices.cacheMisses},
         {"cacheWarming", s.notices.cacheWarming != d.notices.cacheWarming, s.notices.cacheWarming},
         {"compactionCosts", s.notices.compactionCosts != d.notices.compactionCosts,
          s.notices.compactionCosts},
         {"reasoningDrops", s.notices.reasoningDrops != d.notices.reasoningDrops,
          s.notices.reasoningDrops}});
}

// The per-model levels chosen this session go into the file's "modelThinkingLevels"; a level
// set back to the model's default removes its key. Other keys stay as they were.
void mergeModelThinkingLevels(Json& doc, const Settings& s) {
    // With no edits, the existing "modelThinkingLevels" value stays as it is, even if it is not an
    // object.
    if (s.modelThinkingLevelEdits.empty())
        return;
    auto it = doc.find("modelThinkingLevels");
    // A non-object value under this key is replaced by an empty object, so its old content is lost
    // before the edits are applied.
    if (it == doc.end() || !it->is_object())
        doc["modelThinkingLevels"] = Json::object();
    Json& levels = doc["modelThinkingLevels"];
    for (const auto& [ref, level] : s.modelThinkingLevelEdits) {
        // Erasing a reference that is not in the object leaves the object unchanged, so clearing
        // an unset level is harmless.
        if (level)
            levels[ref] = std::string(thinkingLevelWord(*level));
        else
            levels.erase(ref);
    }
}

} // namespace

Result<void> saveSettings(const Settings& settings) {
    std::string path = joinPath(settings.agentDir, "settings.json");
    // A missing file starts the merge from an empty object, so the first save creates the file
    // with only the keys the rules choose to write.
    Json doc = Json::object();
    auto text = readFile(path, kSettingsFileLimit);
    if (text) {
        // The whole current file is re-read at save time, so changes made to it since start-up are
        // merged into rather than overwritten.
        doc = parseJsonDocument(*text);
        // The file holds something we cannot merge into: refuse rather than discard it.
        if (doc.is_discarded() || !doc.is_object())
            return fail(Error::InvalidJson);
    } else if (text.error() != Error::FileNotFound) {
        // Any other read failure aborts the save and leaves the file untouched.
        return fail(text.error());
    }
    // Only the general settings pass through userValues. The per-model level edits are taken from
    // the full record, because they record this session's choices rather than layered values.
    mergeInto(doc, userValues(settings));
    mergeModelThinkingLevels(doc, settings);
    // The merged document is serialised once and written as a whole only after both merges have
    // succeeded.
    return writeFileAtomic(path, jsonValueText(doc, kConfigJson));
}

} // namespace vesk
