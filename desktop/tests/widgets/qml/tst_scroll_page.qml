import QtQuick
import QtTest
import QtQuick.Layouts
import Brackenway.Ui

// The scrolling page: its offset follows the stored one both ways, and the
// clamp brings it back inside the content once after a size change.
Item {
    id: host
    width: 400
    height: 400
    property real stored: 0

    Component {
        id: pageComponent
        ScrollPage {
            width: 300
            height: 200
            contentWidth: 300
            contentHeight: 1000
            offset_y: host.stored
            onScrolled: (offset) => { host.stored = offset; }
        }
    }

    TestCase {
        name: "ScrollPage"
        when: windowShown

        function test_offset_round_trip() {
            host.stored = -150;
            const page = createTemporaryObject(pageComponent, host);
            compare(page.contentY, 150, "a new page starts at the stored offset");
            page.contentY = 300;
            compare(host.stored, -300, "scrolling writes the stored offset");
            host.stored = 0;
            compare(page.contentY, 0, "a write of the stored offset moves the page");
        }

        function test_clamp_data() {
            return [
                { tag: "content shrinks below the visible height", offset: -600, content: 150, expected: 0 },
                { tag: "content shrinks but stays taller", offset: -700, content: 500, expected: -300 },
                { tag: "offset inside the content stays", offset: -100, content: 1000, expected: -100 },
            ];
        }
        function test_clamp(data) {
            host.stored = data.offset;
            const page = createTemporaryObject(pageComponent, host);
            page.contentHeight = data.content;
            verify(page.clamp_pending, "a size change arms the one clamp");
            page.clamp_now();
            verify(!page.clamp_pending);
            compare(host.stored, data.expected);
        }

        function test_narrow_content_ends_at_horizontal_offset_zero() {
            const page = createTemporaryObject(pageComponent, host);
            page.contentWidth = 100;
            page.contentX = 40;
            page.clamp_now();
            compare(page.contentX, 0);
        }
    }
}
