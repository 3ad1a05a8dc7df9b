import QtQuick
import QtTest
import Brackenway.Ui
import Brackenway.Ui.StandIns

// The Activity page over a stand-in window model: when the load-more and
// check buttons are live and what they raise, the empty-state sentences,
// the colour rules of the status and title lines, and which lines a row shows.
Item {
    id: host
    width: 900
    height: 700

    QtObject {
        id: fake
        property bool profile_open: false
        property bool worker_busy: false
        property string running_command: ""
        property string activity_state: "closed"
        property string activity_status_text: "Open a local profile to view its native history and current activity."
        property var activity_rows: null
        property bool activity_more_available: false
        property string controller_recovery_status_text: ""
        property var controller_operation_rows: null
        property real activity_scroll_y: 0
        property var raised: []
        function records_action(word) { raised = raised.concat([word]); }
        function check_pending_request(rig, request) { raised = raised.concat([rig + "/" + request]); }
    }
    // The page takes typed page models: one of each it takes, whose
    // properties and calls are the stand-in's above.
    ShellModelStandIn {
        id: shellModel
        property alias profile_open: fake.profile_open
        property alias worker_busy: fake.worker_busy
        property alias running_command: fake.running_command
    }
    HistoryModelStandIn {
        id: historyModel
        property alias activity_state: fake.activity_state
        property alias activity_status_text: fake.activity_status_text
        property alias activity_rows: fake.activity_rows
        property alias activity_more_available: fake.activity_more_available
        property alias controller_recovery_status_text: fake.controller_recovery_status_text
        property alias controller_operation_rows: fake.controller_operation_rows
        property alias activity_scroll_y: fake.activity_scroll_y
        function records_action(word) { fake.records_action(word); }
        function check_pending_request(rig, request) { fake.check_pending_request(rig, request); }
    }
    ListModel { id: activityRows }
    ListModel { id: pendingRows }

    Component {
        id: pageComponent
        ActivityPage { width: 700; height: 600; shell_model: shellModel; history_model: historyModel }
    }

    TestCase {
        name: "ActivityPage"
        when: windowShown

        function init() {
            fake.profile_open = false;
            fake.worker_busy = false;
            fake.running_command = "";
            fake.activity_state = "closed";
            fake.activity_status_text = "Open a local profile to view its native history and current activity.";
            fake.activity_more_available = false;
            fake.controller_recovery_status_text = "";
            fake.activity_rows = null;
            fake.controller_operation_rows = null;
            fake.raised = [];
            activityRows.clear();
            pendingRows.clear();
        }
        function make() { return createTemporaryObject(pageComponent, host); }
        function all_named(root, name) {
            const found = [];
            const walk = (item) => {
                if (item.objectName === name) found.push(item);
                for (let i = 0; i < item.children.length; ++i) walk(item.children[i]);
            };
            walk(root);
            return found;
        }
        function shown(item) { return item !== null && item.visible; }

        // Each button is off while its own kind of command runs; another
        // command leaves it to the gate, which refuses a press with its sentence.
        function test_buttons_data() {
            return [
                { tag: "no profile", ready: false, running: "", more: false, check: false },
                { tag: "no profile while a load runs", ready: false, running: "load-history", more: false, check: false },
                { tag: "ready", ready: true, running: "", more: true, check: true },
                { tag: "ready, a load in flight", ready: true, running: "load-history", more: false, check: true },
                { tag: "ready, a check in flight", ready: true, running: "check-pending", more: true, check: false },
                { tag: "ready, another command in flight", ready: true, running: "sign-in", more: true, check: true },
            ];
        }
        function test_buttons(data) {
            fake.profile_open = data.ready;
            fake.worker_busy = data.running !== "";
            fake.running_command = data.running;
            fake.activity_more_available = true;
            // Text order, as the worker publishes them: rig 12 before rig 7.
            pendingRows.append({ rig_id: "12", request_id: "req-a" });
            pendingRows.append({ rig_id: "7", request_id: "req-b" });
            fake.controller_operation_rows = pendingRows;
            const page = make();
            const more = findChild(page, "load more activity");
            compare(more.text, "Load more saved activity");
            compare(more.enabled, data.more);
            mouseClick(more);
            more.activate();
            const checks = all_named(page, "check pending");
            compare(checks.length, 2);
            for (const button of checks) {
                compare(button.text, "Check this pending controller");
                compare(button.enabled, data.check);
            }
            waitForRendering(page);
            mouseClick(checks[1]);
            checks[0].activate();
            compare(fake.raised, (data.more ? ["more-activity", "more-activity"] : [])
                                 .concat(data.check ? ["7/req-b", "12/req-a"] : []));
        }

        function test_notes_data() {
            return [
                { tag: "closed", ready: false,
                  activity: "Open your local profile to view current activity.",
                  pending: "Open your local profile to view pending operations." },
                { tag: "ready", ready: true,
                  activity: "No current native pricing, observation, or recovery work is recorded.",
                  pending: "No controller operations are waiting for confirmation." },
            ];
        }
        function test_notes(data) {
            const page = make();
            const activity = findChild(page, "no activity");
            const pending = findChild(page, "no pending");
            fake.profile_open = data.ready;  // changes the sentence in place
            compare(findChild(page, "no activity"), activity);
            compare(activity.text, data.activity);
            compare(pending.text, data.pending);
            verify(activity.visible && pending.visible);
            compare(activity.color, Qt.color("#eef4ee"));
            verify(!shown(findChild(page, "pending list")));
            verify(findChild(page, "load more activity") === null);
        }

        function test_notes_and_lists_swap_with_the_first_and_last_row() {
            fake.profile_open = true;
            fake.activity_rows = activityRows;
            fake.controller_operation_rows = pendingRows;
            fake.activity_more_available = true;
            const page = make();
            verify(shown(findChild(page, "no activity")) && shown(findChild(page, "load more activity")),
                   "load more shows below the note while there are no rows");
            activityRows.append({ detail: "d", key: "rig:7", rig: "Rig 7", state: "Fresh", completed: "", kind: "Rig state" });
            pendingRows.append({ rig_id: "7", request_id: "r" });
            verify(!findChild(page, "no activity").visible);
            verify(!findChild(page, "no pending").visible);
            verify(findChild(page, "pending list").visible);
            activityRows.clear();
            pendingRows.clear();
            verify(findChild(page, "no activity").visible);
            verify(findChild(page, "no pending").visible);
            verify(!findChild(page, "pending list").visible);
        }

        function test_status_colour_data() {
            return [
                { tag: "failed-retaining", kind: "failed-retaining", color: "#e9c984" },
                { tag: "ready", kind: "ready", color: "#a9c0ad" },
                { tag: "closed", kind: "closed", color: "#a9c0ad" },
                { tag: "empty", kind: "", color: "#a9c0ad" },
                { tag: "other case", kind: "Failed-Retaining", color: "#a9c0ad" },
                { tag: "trailing space", kind: "failed-retaining ", color: "#a9c0ad" },
            ];
        }
        function test_status_colour(data) {
            fake.activity_state = data.kind;
            const status = findChild(make(), "activity status");
            compare(status.color, Qt.color(data.color));
        }

        function test_status_labels() {
            fake.activity_status_text = "";
            const page = make();
            const status = findChild(page, "activity status");
            compare(status.Accessible.name, "Local activity status: ");
            const recovery = findChild(page, "recovery status");
            verify(!recovery.visible, "no line while no check has reported");
            fake.controller_recovery_status_text = " ";
            verify(recovery.visible, "a single space is not empty");
            compare(recovery.Accessible.name, "Controller recovery status:  ");
            fake.controller_recovery_status_text = "This pending operation changed or was already resolved. Refresh the list.";
            compare(recovery.text, fake.controller_recovery_status_text);
            compare(recovery.color, Qt.color("#caf7aa"));
            compare(recovery.Accessible.name,
                    "Controller recovery status: This pending operation changed or was already resolved. Refresh the list.");
            compare(findChild(page, "recovery explanation").text,
                    "Check an interrupted request without resending it. A confirmed result saves history only; it does not enable automatic pricing or change a rental price.");
        }

        function test_row_title_colour_data() {
            return [
                { tag: "Fresh", state: "Fresh", color: "#caf7aa" },
                { tag: "Applied", state: "Applied", color: "#caf7aa" },
                { tag: "Control active", state: "Control active", color: "#caf7aa" },
                { tag: "lower case", state: "fresh", color: "#eef4ee" },
                { tag: "trailing space", state: "Fresh ", color: "#eef4ee" },
                { tag: "Stale", state: "Stale", color: "#eef4ee" },
                { tag: "Pending", state: "Pending", color: "#eef4ee" },
                { tag: "empty", state: "", color: "#eef4ee" },
            ];
        }
        function test_row_title_colour(data) {
            activityRows.append({ detail: "d", key: "k", rig: "", state: data.state, completed: "", kind: "Rig state" });
            fake.activity_rows = activityRows;
            const title = findChild(findChild(make(), "activity row"), "row title");
            compare(title.text, "Rig state \u00b7 " + data.state);
            compare(title.Accessible.name, "Rig state, " + data.state);
            compare(title.color, Qt.color(data.color));
        }

        function test_row_lines_follow_the_record() {
            activityRows.append({ detail: "Listing observed at 0.5 BTC/TH/day.", key: "rig:7", rig: "North · Rig 7",
                                  state: "Fresh", completed: "Observed 2026-12-19 10:00", kind: "Rig state" });
            fake.activity_rows = activityRows;
            const page = make();
            const row = findChild(page, "activity row");
            waitForRendering(page);
            const full = row.height;
            verify(findChild(row, "row rig").visible && findChild(row, "row subtext").visible);
            compare(findChild(row, "row subtext").color, Qt.color("#81988a"));
            const observed = findChild(row, "row subtext").height;
            activityRows.setProperty(0, "completed", "");
            compare(findChild(page, "activity row"), row, "the row is kept for a changed record");
            verify(!findChild(row, "row subtext").visible);
            tryCompare(row, "height", full - observed - 3);
            activityRows.setProperty(0, "rig", "");
            verify(!findChild(row, "row rig").visible);
            for (const line of all_named(page, "row detail").concat(all_named(page, "row title")))
                verify(line.text.indexOf("rig:7") < 0, "the key is never shown");
        }
    }
}
