import QtQuick
import QtQuick.Controls.Basic

// A page that scrolls vertically and keeps its offset in a window property,
// so that a page created again starts where the last one was left. The
// offset is stored the window's way, 0 or negative (Flickable's contentY is
// the same distance, positive). After a change of its visible or content
// size the page re-clamps the offset once, 16 ms later, however many
// changes came in between.
Flickable {
    id: page
    // The stored offset (bind it to the window property) and the write-back.
    property real offset_y: 0
    signal scrolled(real offset)

    property bool clamp_pending: false

    // The offset brought back inside the content: never above 0, never
    // beyond the end of a content taller than the visible area.
    function clamped(offset, visible, content) {
        return Math.max(Math.min(visible - content, 0), Math.min(offset, 0));
    }
    function clamp_now() {
        page.clamp_pending = false;
        if (page.height > 0 && page.contentHeight > 0) {
            page.contentY = -page.clamped(-page.contentY, page.height, page.contentHeight);
        }
        if (page.width > 0 && page.contentWidth > 0) {
            page.contentX = -page.clamped(-page.contentX, page.width, page.contentWidth);
        }
    }

    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded; implicitWidth: 14 }

    Component.onCompleted: page.contentY = -page.offset_y
    onOffset_yChanged: if (-page.contentY !== page.offset_y) page.contentY = -page.offset_y
    onContentYChanged: if (-page.contentY !== page.offset_y) page.scrolled(-page.contentY)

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
