import QtQuick
import QtTest
import Brackenway.Ui

// The focus keeper: a focused control that greys out or goes away hands
// the focus on once the flow rests (back to it, else the next control,
// else the one before), a Tab in between goes on from its place, and a
// press's next control takes the focus once it is offered.
Item {
    id: host
    width: 400
    height: 300
    property bool busy: false
    property bool flow: false

    Component {
        id: rowComponent
        Item {
            property alias keeper: keeper
            property alias first: first
            property alias last: last
            property alias outside: outside
            property alias pressed_slot: pressedSlot
            property alias later_slot: laterSlot
            readonly property Item pressed: pressedSlot.item
            width: 400
            height: 300
            Column {
                id: area
                ThemedButton { id: first; text: "First"; width: 120 }
                // The pressed button sits in a Loader, as the pages' parts do.
                Loader {
                    id: pressedSlot
                    visible: active
                    sourceComponent: ThemedButton { text: "Pressed"; width: 120; leads_to: ["later"] }
                }
                ThemedButton { id: last; text: "Last"; width: 120 }
                Loader {
                    id: laterSlot
                    active: false
                    visible: active
                    sourceComponent: ThemedButton { objectName: "later"; text: "Later"; width: 120 }
                }
            }
            ThemedButton { id: outside; text: "Outside"; x: 200; width: 120 }
            FocusKeeper { id: keeper; area: area; busy: host.busy; flow_running: host.flow }
        }
    }

    TestCase {
        name: "FocusKeeper"
        when: windowShown

        function make() {
            host.busy = false;
            host.flow = false;
            return createTemporaryObject(rowComponent, host);
        }

        function test_hand_on_order_data() {
            return [
                { tag: "back to the control offered again", greyed: ["pressed"], back: true, expected: "pressed" },
                { tag: "on to the next control", greyed: ["pressed"], back: false, expected: "last" },
                { tag: "the one before when none follows", greyed: ["pressed", "last"], back: false,
                  expected: "first" },
            ];
        }
        function test_hand_on_order(data) {
            const row = make();
            const named = () => ({ first: row.first, pressed: row.pressed, last: row.last });
            row.pressed.forceActiveFocus();
            host.busy = true;
            for (const name of data.greyed) named()[name].enabled = false;
            verify(row.keeper.activeFocus, "the keeper holds the place while the flow runs");
            wait(400);
            verify(row.keeper.activeFocus, "nothing is handed on while the flow runs");
            if (data.back) row.pressed.enabled = true;
            host.busy = false;
            tryVerify(() => named()[data.expected].activeFocus);
        }

        function test_tab_while_kept_goes_on_from_the_place() {
            const row = make();
            row.pressed.forceActiveFocus();
            host.busy = true;
            row.pressed.enabled = false;
            verify(row.keeper.activeFocus);
            keyClick(Qt.Key_Tab);
            verify(row.last.activeFocus, "not the first control of the window");
            row.pressed.enabled = true;
            host.busy = false;
            wait(400);
            verify(row.last.activeFocus, "the owner's own move stands");
        }

        // The pressed button goes with its part; the press leads on to a
        // control offered only later, and the focus goes there once it is.
        function test_a_press_leads_to_its_next_control_once_offered() {
            const row = make();
            row.pressed.forceActiveFocus();
            row.keeper.note_press(row.pressed);
            host.busy = true;
            row.pressed_slot.active = false;
            verify(row.keeper.activeFocus);
            host.busy = false;
            tryVerify(() => row.last.activeFocus, 1000, "handed on to the control after the part");
            row.later_slot.active = true;
            tryVerify(() => row.later_slot.item !== null && row.later_slot.item.activeFocus);
        }

        // The worker rests between the steps of a flow that runs on: a press
        // that leads somewhere gives the focus to no other control on the
        // way there; a press that leads nowhere has it back once the worker
        // rests, whatever else runs.
        function test_a_running_flow_data() {
            return [
                { tag: "a press that leads waits for its next control", leads: true, expected: "later" },
                { tag: "a press that leads nowhere does not wait", leads: false, expected: "pressed" },
            ];
        }
        function test_a_running_flow(data) {
            const row = make();
            if (!data.leads) row.pressed.leads_to = [];
            row.pressed.forceActiveFocus();
            row.keeper.note_press(row.pressed);
            host.busy = true;
            host.flow = true;
            row.pressed.enabled = false;
            host.busy = false;
            row.pressed.enabled = true;
            const focused = [];
            const note = () => { if (row.Window.activeFocusItem) focused.push(row.Window.activeFocusItem); };
            row.Window.window.activeFocusItemChanged.connect(note);
            wait(600);
            if (data.leads) {
                verify(row.keeper.activeFocus, "held while the flow runs on");
                row.later_slot.active = true;
                tryVerify(() => row.later_slot.item !== null && row.later_slot.item.activeFocus);
                compare(focused.filter((item) => item !== row.keeper).length, 1, "no control on the way");
            } else {
                verify(row.pressed.activeFocus, "back to the pressed control");
            }
            row.Window.window.activeFocusItemChanged.disconnect(note);
        }

        function test_a_place_outside_the_area_is_not_kept() {
            const row = make();
            row.outside.forceActiveFocus();
            row.outside.enabled = false;
            wait(400);
            verify(!row.keeper.activeFocus);
            verify(!row.first.activeFocus && !row.last.activeFocus);
        }
    }
}
