/*
 * Keeps the pictures of the editor's text in App::editorPictures: attaching appends to them,
 * submitting empties them with std::exchange, and an editor found empty after a key drops them
 * with one grey note per picture.
 */
#include "interactive/editor_pictures.h"

#include <string>
#include <utility>

#include "render/styled_text.h"
#include "views/screen.h"
#include "widgets/editor/prompt_editor.h"

namespace vesk {

void attachEditorPictures(App& app, std::vector<ImageAttachment> pictures) {
    if (pictures.empty())
        return;
    for (ImageAttachment& picture : pictures)
        app.editorPictures.push_back(std::move(picture));
    wantFrame(app);
}

std::vector<ImageAttachment> takeEditorPictures(App& app) {
    // While a history entry shows, the pictures stay where they are, left for the next key or
    // submission instead of going with the recalled text.
    if (app.editor.historyIndex >= 0)
        return {};
    return std::exchange(app.editorPictures, {});
}

void notePicturesDropped(InteractiveApp& ia, const std::vector<ImageAttachment>& pictures) {
    for (const ImageAttachment& picture : pictures)
        addGreyNote(ia, "picture dropped: " + sanitizeTerminalText(picture.name));
}

void dropPicturesOfEmptyEditor(InteractiveApp& ia) {
    if (ia.app.editorPictures.empty() || !editorIsEmpty(ia.app.editor))
        return;
    notePicturesDropped(ia, std::exchange(ia.app.editorPictures, {}));
    wantFrame(ia.app);
}

} // namespace vesk
