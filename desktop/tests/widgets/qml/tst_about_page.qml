import QtQuick
import QtTest
import Brackenway.Ui
import Brackenway.Ui.StandIns

// The About page over a stand-in window model: the tabs and the section
// each shows, which lease-row buttons are live in which state and the
// words and texts they raise, the status lines, and the constant texts of
// the updates and product sections.
Item {
    id: host
    width: 900
    height: 700

    QtObject {
        id: fake
        property string about_section: "Control"
        property bool profile_open: false
        property bool worker_busy: false
        property string running_command: ""
        property bool account_connection_verified: false
        property string rig_control_status: ""
        property var rig_control_rows: null
        property string version_text: "0.2.1 \u00b7 build R76-20261108"
        property string update_status_text: "Use the official download page to check for the latest release."
        property string download_page_address: "https://downloads.test/brackenway"
        property real rig_control_scroll_y: 0
        property real app_updates_scroll_y: 0
        property real product_information_scroll_y: 0
        property var calls: []
        function rig_control_action(word, rig, generation) {
            calls = calls.concat([{ name: "rig_control_action", args: [word, rig, generation] }]);
        }
        function open_download_page() { calls = calls.concat([{ name: "open_download_page", args: [] }]); }
    }
    // The page takes typed page models: one of each it takes, whose
    // properties and calls are the stand-in's above.
    ShellModelStandIn {
        id: shellModel
        property alias profile_open: fake.profile_open
        property alias worker_busy: fake.worker_busy
        property alias running_command: fake.running_command
        property alias account_connection_verified: fake.account_connection_verified
    }
    AboutModelStandIn {
        id: aboutModel
        property alias about_section: fake.about_section
        property alias rig_control_status: fake.rig_control_status
        property alias rig_control_rows: fake.rig_control_rows
        property alias version_text: fake.version_text
        property alias update_status_text: fake.update_status_text
        property alias download_page_address: fake.download_page_address
        property alias rig_control_scroll_y: fake.rig_control_scroll_y
        property alias app_updates_scroll_y: fake.app_updates_scroll_y
        property alias product_information_scroll_y: fake.product_information_scroll_y
        function rig_control_action(word, rig, generation) { fake.rig_control_action(word, rig, generation); }
        function open_download_page() { fake.open_download_page(); }
    }
    ListModel { id: leaseRows }

    Component {
        id: pageComponent
        AboutPage { width: 800; height: 640; shell_model: shellModel; about_model: aboutModel }
    }

    TestCase {
        name: "AboutPage"
        when: windowShown

        function init() {
            fake.about_section = "Control";
            fake.profile_open = false;
            fake.worker_busy = false;
            fake.running_command = "";
            fake.account_connection_verified = false;
            fake.rig_control_status = "";
            fake.rig_control_rows = null;
            fake.update_status_text = "Use the official download page to check for the latest release.";
            fake.rig_control_scroll_y = 0;
            fake.calls = [];
            leaseRows.clear();
        }
        function make() { return createTemporaryObject(pageComponent, host); }
        function lease(generation, rig, status, acquire, renew, stop) {
            return { controller_generation: generation, rig_id: rig, status: status,
                     can_acquire: acquire, can_renew: renew, can_stop: stop };
        }
        function items_named(from, name) {
            const found = [];
            const walk = (item) => {
                if (item.objectName === name) found.push(item);
                for (let i = 0; i < item.children.length; ++i) walk(item.children[i]);
            };
            walk(from);
            return found;
        }
        function section(page, key) {
            const slot = findChild(page, "section " + key);
            return slot.active ? slot.item : null;
        }

        function test_tabs_data() {
            return [
                { tag: "Control", value: "Control", selected: [true, false, false], shown: "Control" },
                { tag: "Updates", value: "Updates", selected: [false, true, false], shown: "Updates" },
                { tag: "Product", value: "Product", selected: [false, false, true], shown: "Product" },
                { tag: "wrong case names nothing", value: "control", selected: [false, false, false], shown: "" },
                { tag: "empty names nothing", value: "", selected: [false, false, false], shown: "" },
            ];
        }
        function test_tabs(data) {
            fake.about_section = data.value;
            fake.worker_busy = true;  // the tabs work while a local operation runs
            const page = make();
            const keys = ["Control", "Updates", "Product"];
            const labels = ["Rig control", "App updates", "Product information"];
            for (let i = 0; i < 3; ++i) {
                const tab = findChild(page, "tab " + keys[i]);
                compare(tab.text, labels[i]);
                compare(tab.Accessible.name, labels[i]);
                verify(tab.enabled, keys[i]);
                compare(tab.selected, data.selected[i], keys[i]);
                compare(section(page, keys[i]) !== null, keys[i] === data.shown, keys[i]);
            }
            mouseClick(findChild(page, "tab Product"));
            compare(fake.about_section, "Product");
            verify(section(page, "Product") !== null);
            verify(section(page, "Control") === null && section(page, "Updates") === null);
            findChild(page, "tab Updates").activate();
            compare(fake.about_section, "Updates");
        }

        function test_reselecting_a_tab_keeps_the_section() {
            const page = make();
            const shown = section(page, "Control");
            mouseClick(findChild(page, "tab Control"));
            compare(section(page, "Control"), shown);
        }

        function test_lease_enabled_data() {
            // ready, the command in flight, verified, then the row's three flags;
            // Control, Renew, Stop. Only the rig's own lease change greys its row.
            return [
                { tag: "ready rig", ready: true, running: "", verified: true, flags: [true, false, false],
                  enabled: [true, false, false] },
                { tag: "controlled rig", ready: true, running: "", verified: true, flags: [false, true, true],
                  enabled: [false, true, true] },
                { tag: "controlled, account not verified: only Stop", ready: true, running: "", verified: false,
                  flags: [false, true, true], enabled: [false, false, true] },
                { tag: "ready rig, account not verified", ready: true, running: "", verified: false,
                  flags: [true, false, false], enabled: [false, false, false] },
                { tag: "its own lease change in flight", ready: true, running: "rig-control 12345", verified: true,
                  flags: [true, true, true], enabled: [false, false, false] },
                { tag: "another rig's lease change in flight", ready: true, running: "rig-control 1234", verified: true,
                  flags: [true, true, true], enabled: [true, true, true] },
                { tag: "another command in flight", ready: true, running: "sign-in", verified: true,
                  flags: [true, true, true], enabled: [true, true, true] },
                { tag: "no profile", ready: false, running: "", verified: true, flags: [true, true, true],
                  enabled: [false, false, false] },
                { tag: "nothing offered", ready: true, running: "", verified: true, flags: [false, false, false],
                  enabled: [false, false, false] },
            ];
        }
        function test_lease_enabled(data) {
            fake.profile_open = data.ready;
            fake.worker_busy = data.running !== "";
            fake.running_command = data.running;
            fake.account_connection_verified = data.verified;
            leaseRows.append(lease("7", "12345", "Ready for control", data.flags[0], data.flags[1], data.flags[2]));
            fake.rig_control_rows = leaseRows;
            const rows = items_named(make(), "lease row");
            compare(rows.length, 1);
            const buttons = [findChild(rows[0], "control rig"), findChild(rows[0], "renew rig"),
                             findChild(rows[0], "stop rig")];
            const words = ["acquire", "renew", "stop"];
            const expected = [];
            for (let i = 0; i < 3; ++i) {
                compare(buttons[i].enabled, data.enabled[i], words[i]);
                mouseClick(buttons[i]);
                // A disabled button's assistive default action does nothing either.
                buttons[i].Accessible.pressAction();
                if (data.enabled[i]) {
                    const call = { name: "rig_control_action", args: [words[i], "12345", "7"] };
                    expected.push(call, call);
                }
            }
            compare(fake.calls, expected);
        }

        function test_lease_row_texts_and_order() {
            fake.profile_open = true;
            leaseRows.append(lease("4", "101", "This app controls the rig; pricing permission is separate",
                                   false, true, true));
            leaseRows.append(lease("18446744073709551615", "102", "Ready for control", true, false, false));
            leaseRows.append(lease("2", "103", "Not locally controlled \u2014 refresh or check Activity",
                                   false, false, false));
            fake.rig_control_rows = leaseRows;
            const rows = items_named(make(), "lease row");
            compare(rows.map((r) => r.index), [0, 1, 2]);
            const title = findChild(rows[2], "lease title");
            compare(title.text, "Rig 103 \u00b7 Not locally controlled \u2014 refresh or check Activity");
            compare(title.Accessible.name, title.text);
            compare(title.textFormat, Text.PlainText);
            compare(findChild(rows[1], "control rig").text, "Control rig 102");
            compare(findChild(rows[1], "renew rig").Accessible.name, "Renew rig 102");
            compare(findChild(rows[1], "stop rig").text, "Stop rig 102");
            fake.account_connection_verified = true;
            mouseClick(findChild(rows[1], "control rig"));
            mouseClick(findChild(rows[0], "stop rig"));
            compare(fake.calls, [{ name: "rig_control_action", args: ["acquire", "102", "18446744073709551615"] },
                                 { name: "rig_control_action", args: ["stop", "101", "4"] }]);
        }

        function test_empty_rows_keep_the_list() {
            fake.rig_control_rows = leaseRows;
            const page = make();
            const list = findChild(page, "lease list");
            verify(list.visible);
            compare(list.height, 260);
            compare(items_named(page, "lease row").length, 0);
        }

        function test_narrow_page_scrolls_sideways_instead_of_squeezing() {
            leaseRows.append(lease("7", "12345", "Ready for control", true, false, false));
            fake.rig_control_rows = leaseRows;
            const page = make();
            page.width = 200;  // the narrowest the page's tabs allow
            const control = section(page, "Control");
            tryCompare(control, "width", 184);
            compare(control.contentWidth, 184);
            const list = findChild(page, "lease list");
            compare(list.width, 120);
            compare(list.contentWidth, 280);
            const row = items_named(page, "lease row")[0];
            verify(row.width >= 264, "three buttons of 72 with their gaps and insets: " + row.width);
        }

        function test_status_line() {
            const page = make();
            const slot = findChild(page, "rig control status slot");
            verify(!slot.active, "no message, no line");
            fake.rig_control_status = "Stopping this rig's controller\u2026";
            verify(slot.active);
            const line = slot.item;
            compare(line.text, "Stopping this rig's controller\u2026");
            compare(line.Accessible.name, "Rig control status: Stopping this rig's controller\u2026");
            compare(line.color, Qt.color("#caf7aa"));
            fake.rig_control_status = "<b>x</b>";
            compare(slot.item, line, "a new message changes the same line");
            compare(line.textFormat, Text.PlainText);
            fake.rig_control_status = "";
            verify(!slot.active);
            fake.rig_control_status = "x";
            verify(slot.active && slot.item.text === "x", "a single character shows");
        }

        function test_updates_section() {
            fake.about_section = "Updates";
            const page = make();
            const updates = section(page, "Updates");
            compare(findChild(updates, "card").Accessible.name, "Application updates");
            compare(findChild(updates, "heading").text, "Application updates");
            compare(findChild(updates, "installed version").text, "Installed version: 0.2.1 \u00b7 build R76-20261108");
            compare(findChild(updates, "update explanation").text,
                    "Brackenway does not install updates automatically. Use the official page to download, close Brackenway, replace the application file, and restart it manually.");
            compare(findChild(updates, "official download").text, "Official download: https://downloads.test/brackenway");
            const status = findChild(updates, "update status");
            compare(status.text, "Use the official download page to check for the latest release.");
            compare(status.Accessible.name, "Update status: Use the official download page to check for the latest release.");
            compare(status.color, Qt.color("#caf7aa"));
            fake.update_status_text = "Opened the official Velmorant Brackenway download page. Download and replacement remain manual.";
            compare(status.Accessible.name, "Update status: " + fake.update_status_text);

            const button = findChild(updates, "open download page");
            compare(button.text, "Check for updates / Download latest");
            // Opening the page is no worker command: it works while one runs,
            // and with no profile.
            fake.worker_busy = true;
            fake.running_command = "refresh-profile";
            verify(button.enabled);
            mouseClick(button);
            compare(fake.calls, [{ name: "open_download_page", args: [] }]);
        }

        function test_product_section() {
            fake.about_section = "Product";
            const product = section(make(), "Product");
            compare(findChild(product, "card").Accessible.name, "Velmorant Brackenway");
            compare(findChild(product, "heading").text, "Velmorant Brackenway");
            const body = findChild(product, "product text");
            compare(body.text, "Automatic pricing for MiningRigRentals\n\nDesigned and made by Velmorant\n"
                               + "https://downloads.test/brackenway\n\nYour MiningRigRentals credentials remain local.");
            compare(body.Accessible.name, body.text);
        }

        function test_section_reopens_at_its_offset() {
            leaseRows.append(lease("7", "1", "Ready for control", true, false, false));
            leaseRows.append(lease("8", "2", "Ready for control", true, false, false));
            fake.rig_control_rows = leaseRows;
            const page = make();
            page.height = 300;
            let control = section(page, "Control");
            tryVerify(() => control.contentHeight > control.height + 60);
            control.contentY = 60;
            compare(fake.rig_control_scroll_y, -60);
            mouseClick(findChild(page, "tab Updates"));
            mouseClick(findChild(page, "tab Control"));
            control = section(page, "Control");
            compare(control.contentY, 60);
            compare(control.contentX, 0);
        }
    }
}
