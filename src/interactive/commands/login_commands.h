// "/login" and "/logout": the provider lists, the masked API-key prompt, their keys while open,
// their drawing, and what a saved or removed key changes in the running program (the model
// list, the current provider, the current model).
#pragma once

#include <string_view>
#include <vector>

#include "interactive/interactive_app.h"
#include "widgets/overlays/selector_overlays.h"

namespace vesk {

struct LoopEvent;

// Opens the list of the built-in catalog's providers; an argument that is not blank keeps only
// the providers whose id or name equals it (ASCII case ignored) and becomes the filter text.
// When it names exactly one provider, that provider's masked key prompt opens instead (Escape
// there leads to the whole list).
void openLoginSelector(InteractiveApp& ia, std::string_view argument) REQUIRES(ia.app.loopThread);
// Opens the list of the providers auth.json holds a key for, or says there is none.
void openLogoutSelector(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
// Keeps the rows whose "name id api_key" the editor text fuzzily matches, in row order.
void filterLoginProviders(ProviderList& list, std::string_view editorText);

// Enter in the key prompt: saves the key and makes it effective (see the .cpp).
void loginWithTypedKey(InteractiveApp& ia, std::string_view providerId, std::string_view typed)
    REQUIRES(ia.app.loopThread);
// Enter in the /logout list: removes the stored key and stops every use of it.
void logoutProvider(InteractiveApp& ia, std::string_view providerId) REQUIRES(ia.app.loopThread);

// The keys of the provider lists and the key prompt; false when the key belongs to another
// overlay.
bool loginOverlayKeys(InteractiveApp& ia, const LoopEvent& event);
// A pasted line extends the provider list's filter, which filters again.
void loginFilterPaste(InteractiveApp& ia, std::string_view line);
// Appends the rows of the provider lists or the key prompt; false for any other overlay. Runs
// inside a frame.
bool renderLoginOverlay(InteractiveApp& ia, std::vector<std::string>& rows);

} // namespace vesk
