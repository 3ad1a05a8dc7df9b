import QtQuick
import QtTest
import Brackenway.Ui
import Brackenway.Ui.StandIns

// The Market page over a stand-in window model: the fourteen choice buttons'
// labels, selection, enabled state and the values they raise, the note that
// stands in for an empty listing list, and a listing entry's lines.
Item {
    id: host
    width: 900
    height: 900

    QtObject {
        id: fake
        property bool profile_open: false
        property bool worker_busy: false
        property string running_command: ""
        property string market_currency: "BTC"
        property string market_feed_status: "Public market feed is disabled."
        property string market_connections_text: "No active connections"
        property int public_connections_choice: 0
        property var visible_market_rows: null
        property var visible_market_summary_rows: null
        property real market_scroll_y: 0
        property real market_listing_scroll_y: 0
        property var raised: []
        function market_display_currency_changed(code) { raised = raised.concat(["currency " + code]); }
        function public_connections_chosen(count) { raised = raised.concat(["connections " + count]); }
    }
    // The page takes typed page models: one of each it takes, whose
    // properties and calls are the stand-in's above.
    ShellModelStandIn {
        id: shellModel
        property alias profile_open: fake.profile_open
        property alias worker_busy: fake.worker_busy
        property alias running_command: fake.running_command
    }
    MarketModelStandIn {
        id: marketModel
        property alias market_currency: fake.market_currency
        property alias market_feed_status: fake.market_feed_status
        property alias market_connections_text: fake.market_connections_text
        property alias public_connections_choice: fake.public_connections_choice
        property alias visible_market_rows: fake.visible_market_rows
        property alias visible_market_summary_rows: fake.visible_market_summary_rows
        property alias market_scroll_y: fake.market_scroll_y
        property alias market_listing_scroll_y: fake.market_listing_scroll_y
        function market_display_currency_changed(code) { fake.market_display_currency_changed(code); }
        function public_connections_chosen(count) { fake.public_connections_chosen(count); }
    }
    ListModel { id: listingRows }
    ListModel { id: summaryRows }

    Component {
        id: pageComponent
        MarketPage { width: 800; height: 860; shell_model: shellModel; market_model: marketModel }
    }

    TestCase {
        name: "MarketPage"
        when: windowShown

        function init() {
            fake.profile_open = false;
            fake.worker_busy = false;
            fake.running_command = "";
            fake.market_currency = "BTC";
            fake.public_connections_choice = 0;
            fake.visible_market_rows = null;
            fake.visible_market_summary_rows = null;
            fake.raised = [];
            listingRows.clear();
            summaryRows.clear();
        }
        function make() { return createTemporaryObject(pageComponent, host); }
        function listing(id, pending) {
            return { observation_age: "Public observation \u00b7 observed 42s ago", availability: "Public listing available",
                     currency: "BTC", stale_at: "", stale_at_local: "", display_estimate: "\u2248 $1.20 per PH per day",
                     advertised_hashrate: "120 TH/s", row_key: "BTC:" + id,
                     speeds: "5m 118 TH/s \u00b7 15m 119 TH/s \u00b7 30m 120 TH/s", observed_at: "", observed_at_local: "",
                     price: "0.00012", price_unit: "PH", rig_name: "<b>North</b>", rig_id: id,
                     rig_label: "<b>North</b> \u00b7 Rig " + id, owner_unit_price: "", rental_hours: "3\u201372 h", refresh_pending: pending };
        }

        function test_currency_buttons_data() {
            return [
                { tag: "BTC", currency: "BTC", selected: ["BTC"] },
                { tag: "DOGE", currency: "DOGE", selected: ["DOGE"] },
                { tag: "lower case selects none", currency: "btc", selected: [] },
            ];
        }
        function test_currency_buttons(data) {
            fake.market_currency = data.currency;
            const page = make();
            for (const code of ["BTC", "LTC", "ETH", "DOGE", "BCH"]) {
                const button = findChild(page, "currency " + code);
                const on = data.selected.indexOf(code) >= 0;
                const word = on ? "Selected" : "Not selected";
                compare(button.text, code + " \u00b7 " + word);
                compare(button.accessible_label, "Market currency " + code + ", " + word);
                compare(button.selected, on, code);
            }
        }

        function test_connection_selection_data() {
            return [
                { tag: "auto", choice: 0, selected: "Auto" },
                { tag: "four", choice: 4, selected: "4" },
                { tag: "eight", choice: 8, selected: "8" },
                { tag: "nine", choice: 9, selected: "" },
                { tag: "minus one", choice: -1, selected: "" },
            ];
        }
        function test_connection_selection(data) {
            fake.public_connections_choice = data.choice;
            const page = make();
            for (const label of ["Auto", "1", "2", "3", "4", "5", "6", "7", "8"])
                compare(findChild(page, "connections " + label).selected, label === data.selected, label);
        }

        // A currency chosen while a command runs waits for it; the connections
        // are off while their own save runs.
        function test_buttons_data() {
            return [
                { tag: "no profile", ready: false, running: "", currency: false, connections: false },
                { tag: "no profile while busy", ready: false, running: "sign-in", currency: false, connections: false },
                { tag: "ready", ready: true, running: "", currency: true, connections: true },
                { tag: "ready, the connections being saved", ready: true, running: "public-connections", currency: true,
                  connections: false },
                { tag: "ready, another command in flight", ready: true, running: "sign-in", currency: true,
                  connections: true },
            ];
        }
        function test_buttons(data) {
            fake.profile_open = data.ready;
            fake.worker_busy = data.running !== "";
            fake.running_command = data.running;
            const page = make();
            waitForRendering(page);
            const presses = [["currency BTC", "currency BTC"], ["currency BCH", "currency BCH"],
                             ["connections Auto", "connections 0"], ["connections 4", "connections 4"],
                             ["connections 5", "connections 5"], ["connections 8", "connections 8"]];
            const expected = [];
            for (const press of presses) {
                const button = findChild(page, press[0]);
                const enabled = press[0].startsWith("currency") ? data.currency : data.connections;
                compare(button.enabled, enabled, press[0]);
                mouseClick(button);
                button.activate();
                if (enabled) expected.push(press[1], press[1]);
            }
            compare(fake.raised, expected);
        }

        function test_note_and_list_swap() {
            fake.visible_market_rows = listingRows;
            const page = make();
            const note = findChild(page, "no listings");
            verify(note.visible);
            compare(note.text, "No BTC listings are cached yet. Public refresh continues automatically.");
            fake.market_currency = "ETH";
            compare(note.text, "No ETH listings are cached yet. Public refresh continues automatically.");
            verify(!findChild(page, "listing list").visible);
            listingRows.append(listing("101", false));
            verify(!note.visible);
            compare(note.text, "", "no sentence of no listings is held above a listing");
            verify(note.Accessible.ignored);
            const list = findChild(page, "listing list");
            verify(list.visible);
            tryVerify(() => list.height >= 90);
            listingRows.clear();
            verify(note.visible);
            compare(note.text, "No ETH listings are cached yet. Public refresh continues automatically.");
            tryVerify(() => !findChild(page, "listing list").visible);
        }

        function test_listing_entry_lines() {
            listingRows.append(listing("101", false));
            listingRows.append(listing("102", true));
            fake.visible_market_rows = listingRows;
            const page = make();
            waitForRendering(page);
            const list = findChild(page, "listing list");
            const first = findChild(list, "listing entry");
            compare(findChild(first, "listing headline").text,
                    "<b>North</b> \u00b7 Rig 101 \u00b7 0.00012 BTC/PH/day");
            compare(findChild(first, "listing headline").textFormat, Text.PlainText);
            compare(findChild(first, "listing estimate").text, "(\u2248 $1.20 per PH per day)");
            compare(findChild(first, "listing rates").text,
                    "120 TH/s \u00b7 5m 118 TH/s \u00b7 15m 119 TH/s \u00b7 30m 120 TH/s \u00b7 3\u201372 h");
            compare(findChild(first, "listing age").text,
                    "Public listing available \u00b7 Public observation \u00b7 observed 42s ago");
            listingRows.setProperty(0, "refresh_pending", true);
            compare(findChild(first, "listing age").text, "Refresh pending \u00b7 Public observation \u00b7 observed 42s ago");
            // Each listing is at least 90 high.
            verify(first.height >= 90);
            listingRows.setProperty(0, "rig_label", "");
            compare(findChild(first, "listing headline").text, "Rig 101 \u00b7 0.00012 BTC/PH/day");
        }

        function test_summary_entry() {
            summaryRows.append({ observation_age: "Public observation \u00b7 observed 5s ago", currency: "BTC", stale_at: "",
                                 stale_at_local: "", observed_at: "", observed_at_local: "",
                                 summary: "12 listings \u00b7 median 0.00011",
                                 marketplace_figures: "Listed by the marketplace as last 0.41 BTC/PH/day",
                                 display_estimate: "last \u2248 $9.00 USD/TH/day" });
            fake.visible_market_summary_rows = summaryRows;
            const page = make();
            const summary = findChild(page, "market summary");
            compare(findChild(summary, "summary headline").text, "BTC \u00b7 12 listings \u00b7 median 0.00011");
            compare(findChild(summary, "summary observation").text, "Public observation \u00b7 observed 5s ago");
            const figures = findChild(summary, "summary marketplace figures");
            const estimate = findChild(summary, "summary estimate");
            compare(figures.text, "Listed by the marketplace as last 0.41 BTC/PH/day");
            compare(estimate.text, "(last \u2248 $9.00 USD/TH/day)");
            verify(figures.visible && estimate.visible);
            // Figures in the marketplace's own unit have nothing beside them.
            summaryRows.setProperty(0, "marketplace_figures", "");
            summaryRows.setProperty(0, "display_estimate", "");
            verify(!figures.visible && !estimate.visible);
            compare(findChild(page, "feed status").text, "Public market feed is disabled.");
            compare(findChild(page, "connections status").text, "No active connections");
        }
    }
}
