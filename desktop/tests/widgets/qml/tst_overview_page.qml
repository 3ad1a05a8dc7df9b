import QtQuick
import QtTest
import Brackenway.Ui
import Brackenway.Ui.StandIns

// The Overview page over a stand-in window model: the owner card's lines
// and refresh, the selection and refresh buttons with their words, the
// rig cards' switch (which always shows the row's selection), their detail
// button's reset of another rig's inputs, and the live-details toggle.
Item {
    id: host
    width: 1000
    height: 900

    QtObject {
        id: fake
        property bool worker_busy: false
        property string running_command: ""
        property bool profile_open: false
        property bool credentials_saved: false
        property bool account_connection_verified: false
        property string selected_tab: "Overview"
        property string profile_revision_text: "\u2014"
        property string owner_status_text: "Owned rigs loaded."
        property bool owner_status_warning: false
        property bool rig_refresh_available: true
        property string mrr_account_id_text: ""
        property string account_currencies_text: ""
        property var live_rig_rows: null
        property bool live_details_open: false
        property string live_details_rig: ""
        property bool authoritative_fields_expanded: true
        property string verification_guidance: ""
        property string observation_snapshot_line: ""
        property bool observation_verified: false
        property bool observation_pending: false
        property bool observation_refresh_ready: false
        property bool selection_all_eligible: false
        property int selected_rig_count: 0
        property int eligible_rig_count: 0
        property var chosen_rig_rows: null
        property var chosen_rig_labels: null
        property var chosen_rig_pricing: null
        property bool advanced_details_open: false
        property string advanced_details_rig: ""
        property bool extension_review_ready: false
        property string delivery_selected_sample_key: ""
        property string rental_selected_sample_key: ""
        property string extension_hours_input: "1"
        property string extension_minutes_input: "0"
        property real overview_scroll_y: 0
        property var raised: []
        function refresh_owned_rigs() { raised = raised.concat(["refresh-owned"]); }
        function rig_selection_action(word, rig, flag) { raised = raised.concat([word + ":" + rig + ":" + flag]); }
        function observation_action(word) { raised = raised.concat([word]); }
        function automatic_pricing_action(word) { raised = raised.concat(["automatic:" + word]); }
    }
    // The page takes typed page models: one of each it takes, whose
    // properties and calls are the stand-in's above.
    ShellModelStandIn {
        id: shellModel
        property alias worker_busy: fake.worker_busy
        property alias running_command: fake.running_command
        property alias profile_open: fake.profile_open
        property alias credentials_saved: fake.credentials_saved
        property alias account_connection_verified: fake.account_connection_verified
        property alias selected_tab: fake.selected_tab
        property alias profile_revision_text: fake.profile_revision_text
    }
    RigsModelStandIn {
        id: rigsModel
        property alias owner_status_text: fake.owner_status_text
        property alias owner_status_warning: fake.owner_status_warning
        property alias rig_refresh_available: fake.rig_refresh_available
        property alias mrr_account_id_text: fake.mrr_account_id_text
        property alias account_currencies_text: fake.account_currencies_text
        property alias live_rig_rows: fake.live_rig_rows
        property alias live_details_open: fake.live_details_open
        property alias live_details_rig: fake.live_details_rig
        property alias authoritative_fields_expanded: fake.authoritative_fields_expanded
        property alias verification_guidance: fake.verification_guidance
        property alias observation_snapshot_line: fake.observation_snapshot_line
        property alias observation_verified: fake.observation_verified
        property alias observation_pending: fake.observation_pending
        property alias observation_refresh_ready: fake.observation_refresh_ready
        property alias selection_all_eligible: fake.selection_all_eligible
        property alias selected_rig_count: fake.selected_rig_count
        property alias eligible_rig_count: fake.eligible_rig_count
        property alias chosen_rig_rows: fake.chosen_rig_rows
        property alias chosen_rig_labels: fake.chosen_rig_labels
        property alias chosen_rig_pricing: fake.chosen_rig_pricing
        property alias advanced_details_open: fake.advanced_details_open
        property alias advanced_details_rig: fake.advanced_details_rig
        property alias extension_review_ready: fake.extension_review_ready
        property alias delivery_selected_sample_key: fake.delivery_selected_sample_key
        property alias rental_selected_sample_key: fake.rental_selected_sample_key
        property alias extension_hours_input: fake.extension_hours_input
        property alias extension_minutes_input: fake.extension_minutes_input
        property alias overview_scroll_y: fake.overview_scroll_y
        function refresh_owned_rigs() { fake.refresh_owned_rigs(); }
        function rig_selection_action(word, rig, flag) { fake.rig_selection_action(word, rig, flag); }
        function observation_action(word) { fake.observation_action(word); }
    }
    PricingModelStandIn {
        id: pricingModel
        function automatic_pricing_action(word) { fake.automatic_pricing_action(word); }
    }
    ListModel {
        id: liveRows
        ListElement { rig_id: "7"; name: "North A"; label: "North A \u00b7 Rig 7"; algorithm: "sha256"; status: "Listed"
                      hashrate: "Advertised: 100 TH/s"
                      price: "Price: not supplied"; terms: "3\u201324 h"; rental: "Rental: none active" }
        ListElement { rig_id: "42"; name: ""; label: ""; algorithm: "scrypt"; status: "Listed"
                      hashrate: "Advertised: 1 GH/s"
                      price: "Price: not supplied"; terms: "3\u201324 h"; rental: "Rental: none active" }
    }
    ListModel {
        id: chosenRows
        ListElement { rig_id: "7"; eligible: true; selected: true }
        ListElement { rig_id: "42"; eligible: false; selected: false }
    }
    // Stand-ins for the text models: rowCount, index and data as a list model gives them.
    QtObject {
        id: labels
        property var texts: ["North A \u00b7 Rig 7 \u00b7 Selected", "Rig 42 \u00b7 Not selected"]
        function rowCount() { return texts.length; }
        function index(row, column) { return row; }
        function data(i, role) { return texts[i]; }
    }
    QtObject {
        id: pricing
        property var texts: ["Auto pricing: Off \u00b7 Configured currencies: BTC", "Auto pricing: Off \u00b7 Configured currencies: \u2014"]
        function rowCount() { return texts.length; }
        function index(row, column) { return row; }
        function data(i, role) { return texts[i]; }
    }

    Component {
        id: pageComponent
        OverviewPage { width: 980; height: 880; shell_model: shellModel; rigs_model: rigsModel; pricing_model: pricingModel }
    }

    TestCase {
        name: "OverviewPage"
        when: windowShown

        function init() {
            fake.worker_busy = false;
            fake.running_command = "";
            fake.profile_open = false;
            fake.credentials_saved = false;
            fake.account_connection_verified = false;
            fake.selected_tab = "Overview";
            fake.mrr_account_id_text = "";
            fake.account_currencies_text = "";
            fake.live_rig_rows = null;
            fake.live_details_open = false;
            fake.live_details_rig = "";
            fake.observation_pending = false;
            fake.observation_refresh_ready = false;
            fake.selection_all_eligible = false;
            fake.selected_rig_count = 0;
            fake.eligible_rig_count = 0;
            fake.chosen_rig_rows = null;
            fake.chosen_rig_labels = null;
            fake.chosen_rig_pricing = null;
            fake.advanced_details_open = false;
            fake.advanced_details_rig = "";
            fake.extension_review_ready = false;
            fake.extension_hours_input = "1";
            fake.raised = [];
        }
        function make() { return createTemporaryObject(pageComponent, host); }
        function withRigs() {
            fake.live_rig_rows = liveRows;
            fake.chosen_rig_rows = chosenRows;
            fake.chosen_rig_labels = labels;
            fake.chosen_rig_pricing = pricing;
        }
        function all_named(from, name) {
            const found = [];
            const walk = (item) => {
                if (item.objectName === name) found.push(item);
                for (let i = 0; i < item.children.length; ++i) walk(item.children[i]);
            };
            walk(from);
            return found;
        }

        function test_buttons_data() {
            const all = { open: true, saved: true, refresh: true, running: "", ready: true, allEligible: true,
                          selected: 2, eligible: 3 };
            const but = (tag, change, expected) => Object.assign({ tag: tag }, all, change, { expected: expected });
            return [
                but("everything ready", {}, { owned: true, all: true, clear: true, selected: true }),
                // A press greys what its own command makes unavailable; another
                // command leaves the rest to the gate.
                but("the owned rigs being read", { running: "refresh-profile" },
                    { owned: false, all: true, clear: true, selected: true }),
                but("the selected rigs being refreshed", { running: "refresh-observation" },
                    { owned: true, all: false, clear: false, selected: false }),
                but("the selected rigs being prepared", { running: "preparation" },
                    { owned: true, all: false, clear: false, selected: false }),
                but("another command in flight", { running: "sign-in" },
                    { owned: true, all: true, clear: true, selected: true }),
                but("no credentials", { saved: false }, { owned: false, all: true, clear: true, selected: false }),
                but("a selected rig not eligible", { allEligible: false }, { owned: true, all: true, clear: true, selected: false }),
                but("no observation refresh yet", { ready: false }, { owned: true, all: true, clear: true, selected: false }),
                but("owner refresh not allowed", { refresh: false }, { owned: false, all: true, clear: true, selected: true }),
                but("nothing selected or eligible", { selected: 0, eligible: 0 }, { owned: true, all: false, clear: false, selected: true }),
            ];
        }
        function test_buttons(data) {
            fake.profile_open = data.open;
            fake.credentials_saved = data.saved;
            fake.rig_refresh_available = data.refresh;
            fake.worker_busy = data.running !== "";
            fake.running_command = data.running;
            fake.observation_refresh_ready = data.ready;
            fake.selection_all_eligible = data.allEligible;
            fake.selected_rig_count = data.selected;
            fake.eligible_rig_count = data.eligible;
            const page = make();
            const buttons = [
                { name: "refresh owned rigs", on: data.expected.owned, word: "refresh-owned" },
                { name: "select all", on: data.expected.all, word: "all::true" },
                { name: "clear selection", on: data.expected.clear, word: "clear::false" },
                { name: "refresh selected", on: data.expected.selected, word: "refresh-observation" },
            ];
            const expected = [];
            for (const b of buttons) {
                const button = findChild(page, b.name);
                compare(button.enabled, b.on, b.name);
                button.activate();
                if (b.on) expected.push(b.word);
            }
            compare(fake.raised, expected);
        }

        function test_texts_data() {
            return [
                { tag: "no profile", open: false, revision: "\u2014", saved: false, selected: 0, eligible: 3,
                  profile: "Open or create your local profile in Settings.", credentials: "API credentials are not configured.",
                  all: "Select all eligible rigs (3)", refresh: "Refresh selected rigs (0)" },
                { tag: "one selected", open: true, revision: "17", saved: true, selected: 1, eligible: 1,
                  profile: "Profile ready \u2022 revision 17",
                  credentials: "API credentials available locally. Provider verification is still required.",
                  all: "Select all eligible rigs (1)", refresh: "Refresh selected rig" },
                { tag: "two selected, no revision", open: true, revision: "\u2014", saved: true, selected: 2, eligible: 0,
                  profile: "Profile ready \u2022 revision \u2014",
                  credentials: "API credentials available locally. Provider verification is still required.",
                  all: "Select all eligible rigs (0)", refresh: "Refresh selected rigs (2)" },
            ];
        }
        function test_texts(data) {
            fake.profile_open = data.open;
            fake.profile_revision_text = data.revision;
            fake.credentials_saved = data.saved;
            fake.selected_rig_count = data.selected;
            fake.eligible_rig_count = data.eligible;
            const page = make();
            compare(findChild(page, "profile line").text, data.profile);
            compare(findChild(page, "credentials line").text, data.credentials);
            compare(findChild(page, "select all").text, data.all);
            compare(findChild(page, "refresh selected").text, data.refresh);
            compare(findChild(page, "selection summary").text, data.selected + " selected \u00b7 " + data.eligible
                    + " eligible. Selection is fixed until you change it; unavailable selected rigs are not silently skipped.");
            compare(findChild(page, "owned rigs empty").text, data.saved
                    ? "No owned rigs were returned by the latest complete read."
                    : "Save validated API credentials to load every owned rig.");
        }

        function test_verification_line_data() {
            return [
                { tag: "sign-in not verified", verified: false, selected: 0, eligible: 0,
                  line: "API credentials available locally. Provider verification is still required.", button: "" },
                { tag: "verified, nothing prepared", verified: true, selected: 0, eligible: 0,
                  line: "API credentials available locally; the account is verified. Provider verification of your rigs is still required: prepare them for pricing.",
                  button: "Prepare every known rig for pricing", word: "automatic:start-all" },
                { tag: "verified, a selection, nothing prepared", verified: true, selected: 1, eligible: 0,
                  line: "API credentials available locally; the account is verified. Provider verification of your rigs is still required: prepare them for pricing.",
                  button: "Prepare the selected rigs for pricing", word: "automatic:prepare" },
                // The handler refuses a press while a command runs: the page stays where it says so.
                { tag: "verified, a command in flight", verified: true, selected: 1, eligible: 0, running: "sign-in",
                  line: "API credentials available locally; the account is verified. Provider verification of your rigs is still required: prepare them for pricing.",
                  button: "Prepare the selected rigs for pricing", word: "automatic:prepare" },
                { tag: "verified, one prepared", verified: true, selected: 0, eligible: 1,
                  line: "API credentials available locally; the account is verified. Provider verification is current for 1 rig.",
                  button: "" },
            ];
        }
        function test_verification_line(data) {
            fake.profile_open = true;
            fake.credentials_saved = true;
            fake.account_connection_verified = data.verified;
            fake.selected_rig_count = data.selected;
            fake.eligible_rig_count = data.eligible;
            fake.running_command = data.running === undefined ? "" : data.running;
            fake.worker_busy = fake.running_command !== "";
            const before = fake.selected_tab;
            const page = make();
            compare(findChild(page, "credentials line").text, data.line);
            const button = findChild(page, "prepare rigs");
            if (data.button === "") {
                compare(button, null);
                return;
            }
            compare(button.text, data.button);
            button.activate();
            compare(fake.raised, [data.word]);
            compare(fake.selected_tab, fake.worker_busy ? before : "Pricing");
        }

        function test_conditional_lines() {
            const page = make();
            verify(!findChild(page, "account id").visible);
            verify(!findChild(page, "account currencies").visible);
            compare(findChild(page, "check earlier read"), null);
            verify(!findChild(page, "selected rig notice").visible);
            fake.mrr_account_id_text = "owner-77";
            fake.account_currencies_text = "BTC (platform enabled, account enabled)";
            fake.observation_pending = true;
            fake.profile_open = true;
            fake.advanced_details_open = true;
            fake.advanced_details_rig = "7";
            compare(findChild(page, "account id").text, "MRR account ID: owner-77");
            verify(findChild(page, "account currencies").visible);
            const earlier = findChild(page, "check earlier read");
            earlier.activate();
            compare(fake.raised, ["reconcile-observation"]);
            compare(findChild(page, "selected rig notice").accessible_label, "Selected detail for rig 7");
            withRigs();
            verify(!findChild(page, "owned rigs empty").visible, "exactly one of notice and list");
            verify(findChild(page, "live rig list").visible);
        }

        function test_switch_data() {
            return [
                { tag: "eligible, selected", row: 0, running: "", enabled: true, flag: false,
                  text: "North A \u00b7 Rig 7 \u00b7 Selected \u00b7 ready for snapshot" },
                { tag: "not eligible, not selected", row: 1, running: "", enabled: false, flag: true,
                  text: "Rig 42 \u00b7 Not selected \u00b7 verify / acquire control first" },
                { tag: "the selection being refreshed", row: 0, running: "refresh-observation", enabled: false, flag: false,
                  text: "North A \u00b7 Rig 7 \u00b7 Selected \u00b7 ready for snapshot" },
                { tag: "another command in flight", row: 0, running: "sign-in", enabled: true, flag: false,
                  text: "North A \u00b7 Rig 7 \u00b7 Selected \u00b7 ready for snapshot" },
            ];
        }
        function test_switch(data) {
            withRigs();
            fake.worker_busy = data.running !== "";
            fake.running_command = data.running;
            const page = make();
            const switches = all_named(page, "rig switch");
            compare(switches.length, 2);
            const toggle = switches[data.row];
            compare(toggle.text, data.text);
            compare(toggle.enabled, data.enabled);
            const before = toggle.checked;
            toggle.toggle();
            compare(toggle.checked, before, "the switch keeps showing the row's selection");
            const rig = data.row === 0 ? "7" : "42";
            compare(fake.raised, data.enabled ? ["single:" + rig + ":" + data.flag] : []);
            compare(all_named(page, "rig pricing")[data.row].accessible_label,
                    "Rig " + rig + " automatic pricing: " + pricing.texts[data.row]);
        }

        function test_detail_button_resets_another_rig() {
            withRigs();
            fake.advanced_details_rig = "42";
            fake.extension_review_ready = true;
            fake.extension_hours_input = "5";
            fake.delivery_selected_sample_key = "k1";
            const page = make();
            const details = all_named(page, "rig details");
            details[1].activate();  // the same rig: nothing is reset
            compare(fake.extension_hours_input, "5");
            verify(fake.advanced_details_open);
            compare(details[1].text, "Selected detail");
            details[0].activate();
            compare(fake.advanced_details_rig, "7");
            verify(!fake.extension_review_ready);
            compare(fake.extension_hours_input, "1");
            compare(fake.extension_minutes_input, "0");
            compare(fake.delivery_selected_sample_key, "");
            compare(fake.raised, [], "no callback");
            // Only the selected rig's card is marked.
            const cards = all_named(page, "rig detail card");
            compare(cards[0].border.color, Theme.selectedCardBorder);
            compare(cards[1].border.color, Theme.cardBorder);
        }

        function test_live_toggle() {
            withRigs();
            const page = make();
            const toggles = all_named(page, "live toggle");
            toggles[0].activate();
            verify(fake.live_details_open);
            compare(fake.live_details_rig, "7");
            compare(toggles[0].text, "Hide live details");
            toggles[1].activate();
            compare(fake.live_details_rig, "42");
            compare(toggles[0].text, "Live details");
            const cards = all_named(page, "live details card");
            compare(cards[0].border.color, Theme.cardBorder, "only the open card is marked");
            compare(cards[1].border.color, Theme.selectedCardBorder);
            toggles[1].activate();
            verify(!fake.live_details_open);
            compare(fake.live_details_rig, "42", "the rig is kept");
            compare(all_named(page, "live title")[0].text, "North A \u00b7 Rig 7 \u00b7 sha256");
            compare(all_named(page, "live title")[1].text, "Rig 42 \u00b7 scrypt", "a rig without a name or label");
        }
    }
}
