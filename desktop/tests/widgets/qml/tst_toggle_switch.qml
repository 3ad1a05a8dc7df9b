import QtQuick
import QtTest
import QtQuick.Layouts
import Brackenway.Ui

// The toggle switch: only `toggle` raises `toggled`, keys and clicks run it,
// a disabled switch changes nothing.
Item {
    id: host
    width: 400
    height: 200
    property int passedOn: 0
    Keys.onPressed: (event) => { host.passedOn += 1; }

    Component {
        id: switchComponent
        ToggleSwitch { width: 240; height: 40; text: "Daily cap" }
    }
    SignalSpy { id: toggles; signalName: "toggled" }

    TestCase {
        name: "ToggleSwitch"
        when: windowShown

        function make(props) {
            const toggle = createTemporaryObject(switchComponent, host, props || {});
            toggles.clear();
            toggles.target = toggle;
            host.passedOn = 0;
            return toggle;
        }

        function test_click_on_label_or_track_toggles() {
            const toggle = make();
            mouseClick(toggle, 150, 20);  // on the label
            verify(toggle.checked);
            verify(toggle.activeFocus);
            compare(toggles.count, 1);
            compare(toggles.signalArguments[0][0], true);
            mouseClick(toggle, 20, 20);   // on the track
            verify(!toggle.checked);
            compare(toggles.signalArguments[1][0], false);
        }

        function test_keys() {
            const toggle = make();
            toggle.forceActiveFocus();
            keyClick(Qt.Key_Space);
            verify(toggle.checked);
            keyClick(Qt.Key_Return);
            verify(!toggle.checked);
            compare(toggles.count, 2, "one toggle per key press");
            keyClick(Qt.Key_A);
            compare(toggles.count, 2);
            compare(host.passedOn, 1);
        }

        function test_assigning_checked_moves_the_knob_without_toggled() {
            const toggle = make();
            const track = findChild(toggle, "track");
            const knob = findChild(toggle, "knob");
            compare(knob.x, 4);
            compare(track.color, Qt.color("#18291f"));
            toggle.checked = true;
            compare(knob.x, 24);
            compare(track.color, Qt.color("#caf7aa"));
            compare(knob.color, Qt.color("#14321d"));
            compare(toggles.count, 0);
        }

        function test_disabled_switch_is_inert() {
            const toggle = make({ checked: true });
            toggle.forceActiveFocus();
            toggle.enabled = false;
            mouseClick(toggle, 20, 20);
            keyClick(Qt.Key_Space);
            toggle.toggle();  // what the assistive default action runs
            verify(toggle.checked);
            compare(toggles.count, 0);
            compare(findChild(toggle, "track").color, Qt.color("#caf7aa"), "colours keep the current state");
        }

        function test_focus_frame_and_layout() {
            const toggle = make();
            compare(toggle.border.width, 0);
            toggle.forceActiveFocus();
            compare(toggle.border.width, 2);
            compare(toggle.Layout.minimumWidth, 72);
            verify(toggle.Layout.preferredWidth <= 360);
            compare(findChild(toggle, "track").y, 8);
        }
    }
}
