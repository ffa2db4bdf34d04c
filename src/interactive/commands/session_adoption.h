// Replacing the conversation the interactive application shows: emptying the transcript view,
// making another session store the current one (the session list, /clone, /import), and the
// start-up offer of the session list that `--resume` asks for.
//
// All of these run on the main thread while no run is in progress.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "views/app.h"

namespace vesk {

class SessionStore;

// Empties the transcript view: every entry, tool item, skill block, the index lists and the
// streamed tool-call preview, and forgets the start-up header's slot. The agent's messages and
// the session are not touched.
void clearChatView(App& app) REQUIRES(app.loopThread);

// What adopting a store needs of the application around the views.
struct SessionAdoption {
    // Owns the current store (it may hold none); the adopted store moves in and the previous
    // one is released.
    std::unique_ptr<SessionStore>* owner = nullptr;
    // The loop's model switch by index into the configured models (app.view.settings->models);
    // its model_change entry goes to the adopted store. Without it the model stays.
    std::function<void(size_t modelIndex)> switchModel;
    // Told the new current store as soon as it is current, before the model switch.
    std::function<void(SessionStore* store)> adopted;
    // Names the session in the window title.
    std::function<void()> setTitle;
};

// Makes `store` the current session, or rebuilds from the current one when `store` is null
// (nothing is released then): the transcript view is emptied, the agent's conversation is
// rebuilt from the store's branch, the previous store is released, the branch's latest model
// change is switched to when that model is configured, the branch's latest thinking level is
// applied after that switch, and the transcript is rebuilt from the branch. The views' session
// name and path follow the store.
void applySessionState(App& app, SessionAdoption& adoption, std::unique_ptr<SessionStore> store)
    REQUIRES(app.loopThread);

// The start-up offer: with sessions saved for the working directory under `sessionsRoot`, opens
// the session list (`openSessionSelector`); with none, or when they cannot be listed, clears
// the start-up picker request and adds the grey note "no previous sessions for this directory
// — starting fresh".
void offerSessionResume(App& app, std::string_view sessionsRoot, bool& startupPickerRequested,
                        const std::function<void()>& openSessionSelector) REQUIRES(app.loopThread);

} // namespace vesk
