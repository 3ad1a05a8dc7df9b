import QtQuick
import QtTest
import QtQuick.Layouts
import Brackenway.Ui

// The themed button: its palette, keys, focus, inertness while disabled and
// the numbers it gives its layout.
Item {
    id: host
    width: 400
    height: 200

    // Keys the button rejects reach this handler.
    property int passedOn: 0
    Keys.onPressed: (event) => { host.passedOn += 1; }

    Component {
        id: buttonComponent
        ThemedButton { width: 160; height: 40 }
    }
    SignalSpy { id: clicks; signalName: "clicked" }
    Component {
        id: rowComponent
        Row {
            property alias first: first
            property alias middle: middle
            property alias last: last
            ThemedButton { id: first; text: "One"; width: 80; height: 40 }
            ThemedButton { id: middle; text: "Two"; width: 80; height: 40 }
            ThemedButton { id: last; text: "Three"; width: 80; height: 40 }
        }
    }

    TestCase {
        name: "ThemedButton"
        when: windowShown

        function make(props) {
            const button = createTemporaryObject(buttonComponent, host, props || {});
            clicks.clear();
            clicks.target = button;
            host.passedOn = 0;
            return button;
        }

        function test_palette_data() {
            return [
                { tag: "ordinary", props: {}, bg: "#18291f", border: "#304738", label: "#eef4ee" },
                { tag: "primary", props: { primary: true }, bg: "#caf7aa", border: "#304738", label: "#14321d" },
                { tag: "subtle", props: { subtle: true }, bg: "#0d1b17", border: "#00000000", label: "#eef4ee" },
                { tag: "selected", props: { selected: true }, bg: "#20382d", border: "#4e7358", label: "#ddf8c9" },
                { tag: "primary and subtle", props: { primary: true, subtle: true }, bg: "#caf7aa",
                  border: "#00000000", label: "#14321d" },
                { tag: "disabled", props: { enabled: false }, bg: "#122019", border: "#304738", label: "#6c8373" },
                { tag: "disabled selected", props: { enabled: false, selected: true }, bg: "#122019",
                  border: "#4e7358", label: "#6c8373" },
            ];
        }
        function test_palette(data) {
            const button = make(Object.assign({ text: "Save" }, data.props));
            compare(button.color, Qt.color(data.bg));
            compare(button.border.color, Qt.color(data.border));
            compare(button.border.width, 1);
            compare(findChild(button, "label").color, Qt.color(data.label));
        }

        function test_label_colour_and_alignment() {
            const button = make({ text: "Overview", subtle: true, selected: true });
            const label = findChild(button, "label");
            compare(label.color, Qt.color("#ddf8c9"));
            compare(label.horizontalAlignment, Text.AlignLeft);
            compare(label.x, 15);
            compare(label.width, 130);
            button.subtle = false;
            compare(label.horizontalAlignment, Text.AlignHCenter);
        }

        function test_hover_and_press() {
            const button = make({ text: "Save" });
            mouseMove(button, 10, 10);
            compare(button.color, Qt.color("#20382d"));
            mousePress(button, 10, 10);
            compare(button.color, Qt.color("#304d39"));
            mouseRelease(button, 10, 10);
            button.primary = true;
            compare(button.color, Qt.color("#caf7aa"), "a primary button does not change on hover");
            mouseMove(host, 390, 190);
        }

        function test_click_focuses_then_clicks() {
            const button = make({ text: "Save" });
            verify(!button.activeFocus);
            mouseClick(button);
            compare(clicks.count, 1);
            verify(button.activeFocus);
            compare(button.border.width, 2);
            compare(button.border.color, Qt.color("#caf7aa"));
            mouseClick(button);
            compare(clicks.count, 2, "two quick clicks raise clicked twice");
        }

        function test_keys_data() {
            return [
                { tag: "space", key: Qt.Key_Space, clicked: 1 },
                { tag: "return", key: Qt.Key_Return, clicked: 1 },
                { tag: "enter", key: Qt.Key_Enter, clicked: 1 },
                { tag: "letter", key: Qt.Key_A, clicked: 0 },
                { tag: "escape", key: Qt.Key_Escape, clicked: 0 },
            ];
        }
        function test_keys(data) {
            const button = make({ text: "Save" });
            button.forceActiveFocus();
            keyClick(data.key);
            compare(clicks.count, data.clicked);
            compare(host.passedOn, 1 - data.clicked, "rejected keys pass on to the enclosing item");
        }

        function test_disabled_button_is_inert() {
            const button = make({ text: "Apply" });
            button.forceActiveFocus();
            button.enabled = false;
            keyClick(Qt.Key_Space);
            keyClick(Qt.Key_Return);
            mouseClick(button);
            button.activate();  // what the assistive default action runs
            compare(clicks.count, 0);
            verify(!button.activeFocus);
            verify(!button.activeFocusOnTab);
        }

        function test_tab_navigation_skips_disabled_buttons() {
            const row = createTemporaryObject(rowComponent, host);
            row.first.forceActiveFocus();
            keyClick(Qt.Key_Tab);
            verify(row.middle.activeFocus);
            row.first.forceActiveFocus();
            row.middle.enabled = false;
            keyClick(Qt.Key_Tab);
            verify(row.last.activeFocus, "a disabled button is no focus stop");
        }

        function test_selection_marker_only_when_subtle_and_selected() {
            const button = make({ text: "Tab" });
            const marker = findChild(button, "selection marker");
            verify(!marker.active);
            button.selected = true;
            verify(!marker.active, "selected without subtle has no marker");
            button.subtle = true;
            verify(marker.active);
            compare(marker.width, 3);
            compare(marker.y, 10);
            compare(marker.height, button.height - 20);
            button.selected = false;
            verify(!marker.active);
        }

        function test_accessible_name() {
            const button = make({ text: "BTC" });
            compare(button.Accessible.name, "BTC");
            button.accessible_label = "Market currency BTC, Selected";
            compare(button.Accessible.name, "Market currency BTC, Selected");
            compare(button.Accessible.role, Accessible.Button);
        }

        // A screen reader presses a button by its default action, a choice
        // (a radio button to it) by its toggle; a greyed one does nothing.
        function test_assistive_actions_data() {
            return [
                { tag: "press", checkable: false, enabled: true, clicked: 1 },
                { tag: "toggle of a choice", checkable: true, enabled: true, clicked: 1 },
                { tag: "greyed choice", checkable: true, enabled: false, clicked: 0 },
            ];
        }
        function test_assistive_actions(data) {
            const button = make({ text: "3", checkable: data.checkable, enabled: data.enabled });
            if (data.checkable) button.Accessible.toggleAction();
            else button.Accessible.pressAction();
            compare(clicks.count, data.clicked);
        }

        // One of a row of choices is read as a radio button, checked while
        // it is the chosen one; a plain button stays a push button.
        function test_choice_is_read_as_a_radio_button() {
            const button = make({ text: "3", checkable: true });
            compare(button.Accessible.role, Accessible.RadioButton);
            verify(!button.Accessible.checked);
            button.selected = true;
            verify(button.Accessible.checked);
            button.checkable = false;
            compare(button.Accessible.role, Accessible.Button);
        }

        function test_layout_numbers() {
            const empty = make({ text: "" });
            compare(empty.Layout.minimumWidth, 72);
            compare(empty.Layout.preferredWidth, 32);
            verify(empty.Layout.minimumHeight >= 38);
            verify(empty.Layout.preferredHeight >= 40);
            const longLabel = make({ text: "A label far longer than any button could ever show on one line of it" });
            compare(longLabel.Layout.preferredWidth, 280);
        }
    }
}
