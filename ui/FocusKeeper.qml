import QtQuick

// Keeps the owner's place when the control that holds the keyboard focus
// greys out or goes away (a press that starts the worker greys its button;
// a Loader drops the part that held it). Qt leaves the focus on no control
// then, and the next Tab would start again at the side menu. Instead the
// keeper holds the focus itself, a Tab from it goes on from the lost
// control's place, and it hands the focus to the control the press leads
// to (`leads_to` of the pressed button) as soon as that is offered. Only
// once the flow rests (the worker and, for a press that leads somewhere,
// the flow it runs; or the product's longest step waited out) does it hand
// it back to the pressed control when that is offered again, or else to
// the nearest control after its place (before it, when none follows) in
// `area`: never to another control on the way.
Item {
    id: keeper
    objectName: "focus keeper"
    // Where the window's pages are: only a place inside it is kept.
    property Item area: null
    // While true the worker has not come to rest; the hand-off waits.
    property bool busy: false
    // While true a flow runs on between the worker's commands (a pricing
    // preparation): a press that leads somewhere waits for it as well.
    property bool flow_running: false

    // The last control that held the focus, its ancestors up to the window
    // (the nearest that still exists gives the place once it is gone), and
    // where the owner's last press on it leads.
    property var place: null
    property var path: []
    property var leads: []
    // "idle"; "parked": the keeper holds the focus; "watching": the focus
    // was handed back but a press's next control may still be offered.
    property string state_word: "idle"
    property var given: null
    property double since: 0

    // No owner waits longer than the product's longest step for the
    // control a press leads to.
    readonly property int longest_step_ms: 300000

    width: 0
    height: 0

    // A press of a control; only one that holds the focus leads it on.
    function note_press(control) {
        keeper.leads = control === keeper.place && control.leads_to ? control.leads_to : [];
    }

    function is_control(item) { return !!item && item.activeFocusOnTab === true; }

    function holds(outer, item) {
        for (let up = item; up; up = up.parent) {
            if (up === outer) return true;
        }
        return false;
    }
    // Whether `item` still belongs to the window's item tree.
    function attached(item) {
        const top = keeper.Window.contentItem;
        return !!item && !!top && keeper.holds(top, item);
    }
    // The lost control when it is still in the window, or its nearest
    // ancestor that is.
    function survivor() {
        for (let i = 0; i < keeper.path.length; ++i) {
            const up = keeper.path[i];
            if (up && keeper.attached(up)) return up;
        }
        return null;
    }

    // The controls `area` offers now, in Tab order, and how many of them
    // come before `mark`.
    function offered(mark) {
        const found = [];
        let before = -1;
        const visit = (node) => {
            if (node === mark) before = found.length;
            if (!node.visible || !node.enabled) return;
            if (node.activeFocusOnTab === true) found.push(node);
            const children = node.children;
            for (let i = 0; i < children.length; ++i) visit(children[i]);
        };
        if (keeper.area) visit(keeper.area);
        return { controls: found, before: before };
    }
    function offered_named(name) {
        const shown = keeper.offered(null).controls;
        for (let i = 0; i < shown.length; ++i) {
            if (shown[i].objectName === name) return shown[i];
        }
        return null;
    }

    function give(control) {
        keeper.given = control;
        control.forceActiveFocus(Qt.OtherFocusReason);
    }

    function hand_on() {
        if (keeper.state_word === "idle") return;
        const waited_out = Date.now() - keeper.since > keeper.longest_step_ms;
        if (waited_out) {
            keeper.leads = [];
            if (keeper.state_word === "watching") keeper.state_word = "idle";
        }
        for (let i = 0; i < keeper.leads.length; ++i) {
            const next = keeper.offered_named(keeper.leads[i]);
            if (next) {
                keeper.state_word = "idle";
                keeper.give(next);
                return;
            }
        }
        // Until the flow rests nothing else is handed the focus on the way
        // to where the press leads.
        const running = keeper.busy || (keeper.leads.length > 0 && keeper.flow_running);
        if (keeper.state_word !== "parked" || (running && !waited_out)) return;
        const mark = keeper.survivor();
        const now = keeper.offered(mark);
        const controls = now.controls;
        if (controls.length === 0) return;  // Tab still goes on from the place
        const after = Math.max(now.before, 0);
        const next = keeper.place && controls.indexOf(keeper.place) >= 0 ? keeper.place
                   : after < controls.length ? controls[after]
                   : controls[controls.length - 1];
        keeper.state_word = keeper.leads.length > 0 ? "watching" : "idle";
        keeper.give(next);
    }

    function park() {
        keeper.state_word = "parked";
        keeper.since = Date.now();
        // Handed on by the timer, never at once: the change that greyed the
        // control is still reaching the rest of the window.
        keeper.forceActiveFocus(Qt.OtherFocusReason);
    }

    Connections {
        target: keeper.Window.window
        function onActiveFocusItemChanged() {
            const focused = keeper.Window.activeFocusItem;
            if (focused === keeper) return;
            if (keeper.is_control(focused)) {
                if (focused !== keeper.given) {
                    // The owner moved the focus: what a press led to is theirs now.
                    keeper.state_word = "idle";
                    keeper.leads = [];
                }
                keeper.given = null;
                keeper.place = focused;
                const path = [];
                for (let up = focused; up; up = up.parent) path.push(up);
                keeper.path = path;
                return;
            }
            // The focus fell from the place to no control.
            if (keeper.state_word === "parked") return;
            const mark = keeper.survivor();
            if (mark === null || !keeper.area || !keeper.holds(keeper.area, mark) || mark === keeper.area) {
                keeper.state_word = "idle";
                return;
            }
            keeper.park();
        }
    }

    Timer {
        interval: 250
        repeat: true
        running: keeper.state_word !== "idle"
        onTriggered: keeper.hand_on()
    }

    // A Tab while the keeper holds the focus goes on from the place.
    Keys.onPressed: (event) => {
        const backward = event.key === Qt.Key_Backtab
                         || (event.key === Qt.Key_Tab && (event.modifiers & Qt.ShiftModifier));
        if (event.key !== Qt.Key_Tab && event.key !== Qt.Key_Backtab) return;
        if (event.modifiers & (Qt.ControlModifier | Qt.AltModifier)) return;
        const mark = keeper.survivor();
        const next = mark ? mark.nextItemInFocusChain(!backward) : null;
        if (!next || next === keeper) return;  // the window's own Tab order takes it
        event.accepted = true;
        next.forceActiveFocus(backward ? Qt.BacktabFocusReason : Qt.TabFocusReason);
    }
}
