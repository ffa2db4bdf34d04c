// The pictures that go with the editor's own text (App::editorPictures). A prompt that waited
// for the MCP servers keeps its pictures when it is given back to the editor, its text marking
// them with their empty <file> elements; the next prompt submitted from that text carries them,
// once. Nothing else takes them: whatever leaves the editor empty (a text queued during a run or
// a compaction, a command, the editing keys) drops them, and a note names each.
#pragma once

#include <vector>

#include "agent/image_attachment.h"
#include "interactive/interactive_app.h"

namespace vesk {

// Adds `pictures` to those of the editor's text.
void attachEditorPictures(App& app, std::vector<ImageAttachment> pictures) REQUIRES(app.loopThread);
// The editor's pictures, for the text about to be submitted: none when the editor shows an entry
// of the prompt history, which they do not go with (they are then left to the next key).
std::vector<ImageAttachment> takeEditorPictures(App& app) REQUIRES(app.loopThread);
// "picture dropped: " and the name, one note per picture.
void notePicturesDropped(InteractiveApp& ia, const std::vector<ImageAttachment>& pictures)
    REQUIRES(ia.app.loopThread);
// After a key: an empty editor has no text for its pictures to go with, and drops them.
void dropPicturesOfEmptyEditor(InteractiveApp& ia) REQUIRES(ia.app.loopThread);

} // namespace vesk
