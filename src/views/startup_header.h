// The block at the top of the interactive transcript: the emblem and version, the key hints, an
// invitation to ask vesk about itself, and the loaded resources (model scope, prompt templates,
// skills and skill warnings), in a collapsed and an expanded form. The whole-view expansion key
// switches every tool block, every skill block and the header between the forms.
//
// Skills and templates are read from disk on every render that shows them, so a toggle shows
// the current files. Names, paths and diagnostics come from files and pass the terminal
// sanitiser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "views/app.h"

namespace vesk {

// The header text (lines ending in line feeds); none only when it cannot be built. The caller
// appends it or swaps it in.
std::optional<std::string> renderStartupHeader(App& app, bool expanded) REQUIRES(app.loopThread);

// The handler of the expansion key: stores the flag, drops every per-block choice, re-renders
// every tool and skill block and the header in place.
void setToolsExpanded(App& app, bool expanded) REQUIRES(app.loopThread);

// Line formatters of the header.
std::string formatHeaderEntry(std::string_view colour, std::string_view text);
std::string formatHeaderSubEntry(std::string_view colour, std::string_view text);
std::string formatSkillWarningsHeading(std::string_view colour);
std::string formatSkillsHeading();
std::string formatPromptsHeading();
std::string formatSkillEntry(std::string_view name, std::string_view scope);
std::string formatPromptEntry(std::string_view name, std::string_view source);

} // namespace vesk
