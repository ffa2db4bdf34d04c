// The one loaded configuration of the process: every settings.json value with its default, the
// agent directory, the model list and the command tools. The user's file is applied first, a
// trusted project's .mivo/settings.json over it; saveSettings merges the record back into the
// user's file without disturbing keys it does not own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/queue_mode.h"
#include "base/error.h"
#include "models/model.h"
#include "models/model_settings.h"
#include "models/thinking_level.h"
#include "tools/command_tools.h"

namespace vesk {

class Io;
struct ConfigProblems;

// Every enumeration is one byte; the code of a word is its position in the word list.
enum class TreeFilterMode : uint8_t { Default, NoTools, UserOnly, LabeledOnly, All };
enum class ProjectTrustMode : uint8_t { Ask, Always, Never };
enum class TuiMode : uint8_t { Regular, Fullscreen };
enum class QuietStartup : uint8_t { False, Header, True };
enum class DoubleEscapeAction : uint8_t { Tree, Fork, None };
enum class FullscreenScrollbar : uint8_t { Auto, Always, Hidden };
enum class FullscreenExitOutput : uint8_t { Transcript, ResumeHint };
enum class ProviderTransport : uint8_t { Sse, Websocket, WebsocketCached, Auto };
enum class ShareDestination : uint8_t { Auto, Gist, Dovra };
enum class CacheWarmingMode : uint8_t { Off, Streaming, Idle };
enum class MermaidMode : uint8_t { Off, Final, Streaming };

// The settings words of each enumeration ("one-at-a-time", "all"...). QuietStartup's words are
// "false", "header", "true" (written as JSON false/true by the writer).
std::string_view settingsWord(QueueMode v);
std::string_view settingsWord(TreeFilterMode v);
std::string_view settingsWord(ProjectTrustMode v);
std::string_view settingsWord(TuiMode v);
std::string_view settingsWord(QuietStartup v);
std::string_view settingsWord(DoubleEscapeAction v);
std::string_view settingsWord(FullscreenScrollbar v);
std::string_view settingsWord(FullscreenExitOutput v);
std::string_view settingsWord(ProviderTransport v);
std::string_view settingsWord(ShareDestination v);
std::string_view settingsWord(CacheWarmingMode v);
std::string_view settingsWord(MermaidMode v);

struct CompactionSettings {
    uint32_t reserveTokens = 16384;
    uint32_t keepRecentTokens = 20000;
    bool enabled = true;
    bool operator==(const CompactionSettings&) const = default;
};

struct MarkdownSettings {
    MermaidMode mermaid = MermaidMode::Streaming;
};
struct ImageSettings {
    bool autoResize = true;
    bool blockImages = false;
};
struct WarningSettings {
    bool anthropicExtraUsage = true;
};
struct NoticeSettings {
    bool cacheMisses = false;
    bool cacheWarming = false;
    bool compactionCosts = false;
    bool reasoningDrops = false;
};

// The model part (agent directory, model list, default model) is the models module's record.
struct Settings : ModelSettings {
    std::optional<std::vector<std::string>> enabledModels; // patterns
    // An empty list is not the same as an absent one (absent: the built-in default tools).
    std::optional<std::vector<std::string>> defaultTools;
    std::vector<CommandToolConfig> commandTools;
    std::optional<std::string> theme;
    CompactionSettings compaction;
    uint32_t httpIdleTimeoutMs = 300000;
    std::optional<uint32_t> fullscreenWheelScrollLines; // absent: "auto"
    uint32_t imageWidthCells = 60;
    uint8_t autocompleteMaxVisible = 5;
    TreeFilterMode treeFilterMode = TreeFilterMode::Default;
    bool showImages = true;
    QueueMode steeringMode = QueueMode::OneAtATime;
    QueueMode followUpMode = QueueMode::OneAtATime;
    ProjectTrustMode defaultProjectTrust = ProjectTrustMode::Ask;
    bool hideThinkingBlock = false;
    bool enableSkillCommands = true;
    uint8_t editorPaddingX = 0;
    bool outputPad = true;
    TuiMode tuiMode = TuiMode::Fullscreen;
    bool clearOnShrink = false;
    bool showTerminalProgress = false;
    QuietStartup quietStartup = QuietStartup::False;
    DoubleEscapeAction doubleEscapeAction = DoubleEscapeAction::Tree;
    std::optional<ThinkingLevel> defaultThinkingLevel;
    FullscreenScrollbar fullscreenScrollbar = FullscreenScrollbar::Auto;
    bool fullscreenCopyOnSelect = true;
    FullscreenExitOutput fullscreenExitOutput = FullscreenExitOutput::Transcript;
    ProviderTransport transport = ProviderTransport::Auto;
    ShareDestination sessionShareDestination = ShareDestination::Auto;
    CacheWarmingMode cacheWarming = CacheWarmingMode::Idle;
    MarkdownSettings markdown;
    bool collapseChangelog = false;
    ImageSettings images;
    bool showHardwareCursor = false;
    WarningSettings warnings;
    NoticeSettings notices;
    // Per-model thinking levels chosen in the settings menu, by "provider/id" (none: back to the
    // model's default). A save writes only these into "modelThinkingLevels", so the levels a
    // project gave its models never reach the user's file.
    std::map<std::string, std::optional<ThinkingLevel>> modelThinkingLevelEdits;

    // Set when a project overlay was applied: the values as the user's own file gave them and as
    // they stood right after the overlay. A save writes the user's value for every setting the
    // overlay changed and nobody changed since, so a project never leaks into the user's file.
    std::shared_ptr<const Settings> userLayer;
    std::shared_ptr<const Settings> overlayLayer;
};

// Applies one parsed settings object (the top-level JSON object of a settings.json, as text) onto
// the record. Text that is not a JSON object changes nothing.
void parseSettingsJson(Settings& settings, std::string_view objectText);

// Reads a settings file (at most 1 MiB) and applies it. A missing, unreadable, too long or invalid
// file (nested deeper than kMaxJsonNesting counts as invalid), or one that is not an object, is
// skipped; each value of a wrong type leaves its field as it was. Every such problem but a missing
// file is added to `problems`, when given. Returns whether it applied.
bool applySettingsFile(Settings& settings, const std::string& path,
                       ConfigProblems* problems = nullptr);

// The process's Settings: defaults, the agent directory, the user's settings.json, the model list
// (built by the model registry from what the settings name) and the per-model thinking levels.
// What cannot be used in settings.json, auth.json and models.json goes to `problems`, when given.
// NoHome when no agent directory can be found.
Result<Settings> loadSettings(Io& io, ConfigProblems* problems = nullptr);

// Applies the "modelThinkingLevels" of folder/settings.json onto settings.models.
void lookupModelThinkingLevel(Settings& settings, const std::string& folder);

// Lays a trusted project's .mivo/settings.json (of cwd) over the record, together with its
// per-model thinking levels, and remembers the user's own values for saveSettings. What cannot be
// used in the file goes to `problems`, when given.
void applyProjectSettings(Settings& settings, const std::string& cwd,
                          ConfigProblems* problems = nullptr);

// Merges the record into agentDir/settings.json (atomically). A file that exists but cannot be
// used (unreadable, over 1 MiB, invalid JSON, not an object) is left alone and the save fails
// (InvalidJson, FileTooBig or the read error), so its content is never discarded.
Result<void> saveSettings(const Settings& settings);

} // namespace vesk
