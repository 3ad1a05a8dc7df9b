import QtQuick
import QtTest
import QtQuick.Layouts
import Brackenway.Ui

// The scrolling page: its offset follows the stored one both ways, the
// clamp brings it back inside the content once after a size change, and
// content that shrinks only for a moment does not lose the owner's offset.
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

    // A page whose button sits below a part that can grow, as a saved form
    // grows above the control the owner pressed.
    Component {
        id: focusPageComponent
        ScrollPage {
            width: 300
            height: 200
            contentWidth: 300
            contentHeight: column.implicitHeight
            property alias above: above
            property alias button: button
            Column {
                id: column
                width: 300
                Rectangle { id: above; width: 300; height: 100 }
                ThemedButton { id: button; text: "Save"; width: 300; height: 40 }
                Rectangle { width: 300; height: 600 }
            }
        }
    }

    // A page with a panel at its top, a labelled field and a button far
    // below it, as the Pricing page's status card sits above its forms.
    Component {
        id: partsPageComponent
        ScrollPage {
            width: 300
            height: 200
            contentWidth: 300
            contentHeight: parts.implicitHeight
            property alias panel: panel
            property alias label: label
            property alias field: field
            property alias button: button
            Column {
                id: parts
                width: 300
                Rectangle { id: panel; width: 300; height: 60 }
                Rectangle { width: 300; height: 600 }
                BText { id: label; text: "Maximum USD/day"; height: 20 }
                TextField { id: field; width: 300; height: 40; shown_with: label }
                Rectangle { width: 300; height: 300 }
                ThemedButton { id: button; text: "Refresh"; width: 300; height: 40 }
                Rectangle { width: 300; height: 300 }
            }
        }
    }

    TestCase {
        name: "ScrollPage"
        when: windowShown

        function test_focused_control_stays_in_view_when_the_content_above_it_grows_data() {
            return [
                { tag: "kept in view", scrolled: false },
                { tag: "not after the owner scrolled away", scrolled: true },
            ];
        }
        function test_focused_control_stays_in_view_when_the_content_above_it_grows(data) {
            const page = createTemporaryObject(focusPageComponent, host);
            const shown = () => {
                const top = page.button.mapToItem(page.contentItem, 0, 0).y;
                return top >= page.contentY && top + page.button.height <= page.contentY + page.height;
            };
            page.button.forceActiveFocus();
            verify(shown());
            if (data.scrolled) page.contentY = 20;  // the owner scrolls a little
            const scrolled_to = page.contentY;
            page.above.height = 400;
            tryVerify(() => !page.clamp_pending);
            if (data.scrolled) {
                compare(page.contentY, scrolled_to, "the owner's own scrolling is kept");
                verify(!shown());
            } else {
                verify(shown(), "the focused button is scrolled back into view");
            }
        }

        function shows(page, item) {
            const top = item.mapToItem(page.contentItem, 0, 0).y;
            return top >= page.contentY - 0.5 && top + item.height <= page.contentY + page.height + 0.5;
        }

        // The page shows another part of itself (a panel that appeared at
        // its top) while a control far below holds the focus: the focused
        // control stays in view.
        function test_showing_another_part_keeps_the_focused_control_in_view() {
            const page = createTemporaryObject(partsPageComponent, host);
            page.button.forceActiveFocus();
            verify(shows(page, page.button));
            page.bring_into_view(page.panel);
            verify(shows(page, page.button), "the focused button is left out of view");
            page.button.focus = false;
            page.forceActiveFocus();
            page.bring_into_view(page.panel);
            verify(shows(page, page.panel), "without a focused control the part is shown");
        }

        // Shift+Tab up to a labelled field scrolls it in from above: its
        // label comes into view with it, and the field shows whole.
        function test_a_field_taking_the_focus_shows_its_label() {
            const page = createTemporaryObject(partsPageComponent, host);
            page.button.forceActiveFocus();
            findChild(page.field, "input").forceActiveFocus(Qt.BacktabFocusReason);
            verify(shows(page, page.field), "the field is cut off");
            verify(shows(page, page.label), "the label is cut off above the page's top edge");
        }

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

        // A save that rebuilds part of the page shrinks the content for a
        // moment: the view is pulled in, and the owner's offset comes back
        // with the content instead of staying where the pull left it.
        function test_offset_survives_content_that_shrinks_for_a_moment_data() {
            return [
                { tag: "shorter than the offset", shrunk: 500, pulled: 300 },
                { tag: "shorter than the view", shrunk: 120, pulled: 0 },
                { tag: "twice before it grows back", shrunk: 600, again: 400, pulled: 200 },
            ];
        }
        function test_offset_survives_content_that_shrinks_for_a_moment(data) {
            host.stored = 0;
            const page = createTemporaryObject(pageComponent, host);
            page.contentY = 700;
            compare(host.stored, -700);
            page.contentHeight = data.shrunk;
            if (data.again !== undefined) {
                page.clamp_now();
                page.contentHeight = data.again;
            }
            compare(page.contentY, data.pulled, "the view stays inside the shorter content");
            page.clamp_now();
            compare(page.contentY, data.pulled);
            page.contentHeight = 1000;
            tryCompare(page, "contentY", 700);
            compare(host.stored, -700);
            verify(!page.restoring);
        }

        function test_owner_scrolling_replaces_the_offset_being_restored() {
            host.stored = 0;
            const page = createTemporaryObject(pageComponent, host);
            page.contentY = 700;
            page.contentHeight = 500;
            page.clamp_now();
            page.contentY = 100;  // the owner scrolls while the content is short
            compare(host.stored, -100);
            page.contentHeight = 1000;
            page.clamp_now();
            compare(page.contentY, 100);
            compare(host.stored, -100);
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
