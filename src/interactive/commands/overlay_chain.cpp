/*
 * Each call wraps the handlers installed before it in a new lambda that holds the earlier one, so
 * the newest overlay is asked first and earlier ones only see what it declines.
 */
#include "interactive/commands/overlay_chain.h"

#include "interactive/interactive_app.h"
#include "views/overlay_rows.h"

namespace vesk {

void chainOverlayHandlers(InteractiveApp& ia, OverlayKeyHandler keys, OverlayRenderer render) {
    if (keys)
        ia.services.overlayKeys = [keys, previous = ia.services.overlayKeys](InteractiveApp& ia,
                                                           const LoopEvent& event) {
            if (keys(ia, event))
                return true;
            // With nothing below, a key is counted as taken.
            return previous ? previous(ia, event) : true;
        };
    if (render)
        ia.app.renderFullOverlay = [&ia, render, previous = ia.app.renderFullOverlay](
                                       App& app, std::vector<std::string>& rows) {
            const size_t before = rows.size();
            if (render(ia, rows)) {
                // The frame composer reserved exactly this many rows for the overlay.
                rows.resize(before + fullOverlayRows(app));
                return;
            }
            if (previous)
                previous(app, rows);
            else
                appendStandInOverlayRows(app, rows);
        };
}

} // namespace vesk
