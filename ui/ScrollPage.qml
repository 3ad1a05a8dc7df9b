import QtQuick
import QtQuick.Controls.Basic

// A page that scrolls vertically and keeps its offset in a window property,
// so that a page created again starts where the last one was left. It never
// scrolls sideways: the content takes the page's width, so no sideways bar
// lies unseen over the page's bottom edge, taking the clicks there. The
// offset is stored the window's way, 0 or negative (Flickable's contentY is
// the same distance, positive). After a change of its visible or content
// size the page re-clamps the offset once, 16 ms later, however many
// changes came in between.
//
// A page created again restores its stored offset even though its content
// is laid out after it: while the layout settles the content can be briefly
// shorter than it will be, and the view is pulled into those bounds. Until
// the stored offset has been shown once (or the owner scrolls), each clamp
// tick clamps the offset the page was created with, not the pulled one.
// The same holds whenever content shrinks under the view later, as when a
// save rebuilds part of the page: the view is pulled in, and once the content
// is back the offset the owner left comes back with it.
//
// The keyboard focus is followed: an item of the page that takes it (Tab,
// Shift+Tab) is scrolled into view, inside any list of the page that holds
// it, so the owner never acts on a control they cannot see. A control that
// names `shown_with` (a field, with the label above it) is shown whole, with
// that item, when it or a part of it takes the focus. The focused control
// stays in view when the page's content changes size under it (a save that
// rebuilds part of the page), and when the page brings another part into
// view, unless the owner has scrolled away from it since.
Flickable {
    id: page
    // The stored offset (bind it to the window property) and the write-back.
    property real offset_y: 0
    signal scrolled(real offset)

    property bool clamp_pending: false
    // True from creation, and from any pull of the view into shrunken
    // content, until the stored offset is shown again or the owner scrolls;
    // `wanted_y` is the stored offset being restored.
    property bool restoring: false
    property real wanted_y: 0
    // Set while the clamp itself moves the view.
    property bool clamping: false
    // Set while the page moves the view to the focused item; and whether the
    // owner has scrolled since the focus last moved.
    property bool following: false
    property bool owner_scrolled: false

    // The offset brought back inside the content: never above 0, never
    // beyond the end of a content taller than the visible area.
    function clamped(offset, visible, content) {
        return Math.max(Math.min(visible - content, 0), Math.min(offset, 0));
    }
    // Whether the view now stands where the Flickable pulled it: at the end
    // of content that no longer reaches the stored offset.
    function pulled_in() {
        const end = Math.max(page.contentHeight - page.height, 0);
        return -page.offset_y > end && Math.abs(page.contentY - end) < 0.5;
    }
    function clamp_now() {
        page.clamp_pending = false;
        page.clamping = true;
        if (page.height > 0 && page.contentHeight > 0) {
            if (page.restoring) {
                const target = page.clamped(page.wanted_y, page.height, page.contentHeight);
                page.contentY = -target;
                if (target === page.wanted_y) page.restoring = false;
            } else {
                page.contentY = -page.clamped(-page.contentY, page.height, page.contentHeight);
            }
        }
        if (page.width > 0 && page.contentWidth > 0) {
            page.contentX = -page.clamped(-page.contentX, page.width, page.contentWidth);
        }
        page.clamping = false;
        const focused = page.Window.activeFocusItem;
        if (focused && page.visible && !page.owner_scrolled) page.follow_focus(focused);
    }

    // Moves the view to `y` as the page's own move, not the owner's
    // scrolling: the focus is still followed after it. The offset is
    // written back as any other.
    function move_view(y) {
        if (y === page.contentY) return;
        page.restoring = false;
        page.following = true;
        page.contentY = y;
        page.following = false;
    }
    // Scrolls the least distance that shows the span from `top` to
    // `bottom` of the content, its top first when it is taller than the view.
    function show_span(top, bottom) {
        if (page.height <= 0) return;
        let y = page.contentY;
        if (bottom > y + page.height) y = bottom - page.height;
        if (top < y) y = top;
        page.move_view(Math.max(0, Math.min(y, Math.max(page.contentHeight - page.height, 0))));
    }
    function span_of(item) {
        const top = item.mapToItem(page.contentItem, 0, 0).y;
        return { top: top, bottom: top + item.height };
    }
    // Scrolls the least distance that shows `target` (an item of this
    // page), its top first when it is taller than the view. The control
    // that holds the focus stays in view: showing another part never hides it.
    function bring_into_view(target) {
        if (!target) return;
        const span = page.span_of(target);
        page.show_span(span.top, span.bottom);
        const focused = page.Window.activeFocusItem;
        if (!focused || !page.visible) return;
        for (let up = focused; up; up = up.parent) {
            if (up === target) return;
        }
        page.follow_focus(focused);
    }
    // What shows the focused `target`: the target, and each control around
    // it that names `shown_with`, whole and with that item, as long as the
    // whole still fits the view.
    function focus_span(target) {
        let span = page.span_of(target);
        for (let up = target.parent; up && up !== page.contentItem; up = up.parent) {
            if (up.shown_with === undefined) continue;
            const parts = up.shown_with ? [up, up.shown_with] : [up];
            for (const part of parts) {
                const more = page.span_of(part);
                const top = Math.min(span.top, more.top);
                const bottom = Math.max(span.bottom, more.bottom);
                if (bottom - top > page.height) return span;
                span = { top: top, bottom: bottom };
            }
        }
        return span;
    }

    // Scrolls every scrolling list between `target` and this page, then the
    // page, the least distance that shows `target`.
    function follow_focus(target) {
        let inside = false;
        for (let up = target.parent; up; up = up.parent) {
            if (up === page.contentItem) { inside = true; break; }
        }
        if (!inside) return;
        for (let up = target.parent; up && up !== page.contentItem; up = up.parent) {
            if (up.contentItem === undefined || up.contentY === undefined || up.flickableDirection === undefined) continue;
            const at = target.mapToItem(up.contentItem, 0, 0);
            let x = up.contentX;
            if (at.x + target.width > x + up.width) x = at.x + target.width - up.width;
            if (at.x < x) x = at.x;
            up.contentX = Math.max(0, Math.min(x, Math.max(up.contentWidth - up.width, 0)));
            let y = up.contentY;
            if (at.y + target.height > y + up.height) y = at.y + target.height - up.height;
            if (at.y < y) y = at.y;
            up.contentY = Math.max(0, Math.min(y, Math.max(up.contentHeight - up.height, 0)));
        }
        const span = page.focus_span(target);
        page.show_span(span.top, span.bottom);
    }
    Connections {
        target: page.Window.window
        function onActiveFocusItemChanged() {
            const focused = page.Window.activeFocusItem;
            page.owner_scrolled = false;
            if (focused && page.visible) page.follow_focus(focused);
        }
    }

    contentWidth: page.width
    flickableDirection: Flickable.VerticalFlick
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {
        policy: ScrollBar.AsNeeded
        implicitWidth: 14
        onPressedChanged: if (pressed) page.restoring = false
    }

    Component.onCompleted: {
        page.wanted_y = page.offset_y;
        page.restoring = page.offset_y !== 0;
        page.contentY = -page.offset_y;
    }
    onOffset_yChanged: {
        // A new stored offset from outside replaces the one being restored;
        // the echo of this page's own write-back does not.
        if (page.restoring && -page.contentY !== page.offset_y) page.wanted_y = page.offset_y;
        if (-page.contentY !== page.offset_y) page.contentY = -page.offset_y;
    }
    // Dragging and flicking are the owner's own scrolling, and so is any
    // move below that neither the clamp nor a pull made (a rebound into the
    // bounds also counts as movement, so movement alone does not).
    onDraggingChanged: if (page.dragging) page.restoring = false
    onFlickingChanged: if (page.flicking) page.restoring = false
    // A page being destroyed loses its content first, and the Flickable pulls
    // the view into the shrinking bounds: those moves are not the owner's,
    // so only a visible page writes its offset back.
    onContentYChanged: {
        if (!page.visible || -page.contentY === page.offset_y) return;
        const pulled = page.pulled_in();
        if (!pulled && !page.clamping && !page.following) page.owner_scrolled = true;
        if (pulled) {
            // Not the owner's move: keep the offset to come back to.
            if (!page.restoring) {
                page.wanted_y = page.offset_y;
                page.restoring = true;
            }
        } else if (!page.clamping && page.restoring) {
            page.restoring = false;  // any other move is the owner's scrolling
        }
        page.scrolled(-page.contentY);
    }

    onHeightChanged: page.clamp_pending = true
    onWidthChanged: page.clamp_pending = true
    onContentHeightChanged: page.clamp_pending = true
    onContentWidthChanged: page.clamp_pending = true

    Timer {
        interval: 16
        repeat: true
        running: page.clamp_pending
        onTriggered: page.clamp_now()
    }
}
