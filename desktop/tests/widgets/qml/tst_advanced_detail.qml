import QtQuick
import QtTest
import Brackenway.Ui
import Brackenway.Ui.StandIns

// The advanced rig detail over a stand-in window model: the disclosure's
// toggle and its reset of another rig's inputs, the observed fields and
// price lines it shows, which panel children exist in which state, the
// extension review's buttons and the texts they pass on unchanged, and the
// prepared line that shows only in its own rig.
Item {
    id: host
    width: 900
    height: 1400

    QtObject {
        id: fake
        property bool worker_busy: false
        property string running_command: ""
        property bool observation_verified: false
        property string observation_snapshot_line: "Verified snapshot \u00b7 received 4 seconds ago"
        property string verification_guidance: "Gathering verified listing prices\u2026"
        property bool advanced_details_open: false
        property string advanced_details_rig: ""
        property bool advanced_fields_expanded: true
        property string rig_graph_kind: "delivery"
        property bool show_current_rental: true
        property bool extension_review_ready: false
        property string extension_hours_input: "1"
        property string extension_minutes_input: "0"
        property string delivery_selected_sample_key: ""
        property string rental_selected_sample_key: ""
        property string extension_review_request_id: ""
        property string extension_review_rig_id: ""
        property string extension_review_summary: ""
        property string extension_review_text: "Review is local only. The native MRR extension adapter is unavailable."
        property var raised: []
        function prepare_extension_review(rig, hours, minutes) {
            raised = raised.concat(["prepare:" + rig + ":" + hours + ":" + minutes]);
        }
        function cancel_extension_review(text) { raised = raised.concat(["cancel:" + text]); }
    }
    // The page takes typed page models: one of each it takes, whose
    // properties and calls are the stand-in's above.
    ShellModelStandIn {
        id: shellModel
        property alias worker_busy: fake.worker_busy
        property alias running_command: fake.running_command
    }
    RigsModelStandIn {
        id: rigsModel
        property alias observation_verified: fake.observation_verified
        property alias observation_snapshot_line: fake.observation_snapshot_line
        property alias verification_guidance: fake.verification_guidance
        property alias advanced_details_open: fake.advanced_details_open
        property alias advanced_details_rig: fake.advanced_details_rig
        property alias advanced_fields_expanded: fake.advanced_fields_expanded
        property alias rig_graph_kind: fake.rig_graph_kind
        property alias show_current_rental: fake.show_current_rental
        property alias extension_review_ready: fake.extension_review_ready
        property alias extension_hours_input: fake.extension_hours_input
        property alias extension_minutes_input: fake.extension_minutes_input
        property alias delivery_selected_sample_key: fake.delivery_selected_sample_key
        property alias rental_selected_sample_key: fake.rental_selected_sample_key
        property alias extension_review_request_id: fake.extension_review_request_id
        property alias extension_review_rig_id: fake.extension_review_rig_id
        property alias extension_review_summary: fake.extension_review_summary
        property alias extension_review_text: fake.extension_review_text
        function prepare_extension_review(rig, hours, minutes) { fake.prepare_extension_review(rig, hours, minutes); }
        function cancel_extension_review(text) { fake.cancel_extension_review(text); }
    }
    ListModel { id: samples }
    Component {
        id: rowComponent
        AdvancedRigDisclosure {
            width: 860
            shell_model: shellModel; rigs_model: rigsModel
            rig_id: "7"
            rig_name: "North A"
            rig_label: "North A \u00b7 Rig 7"
            status_summary_text: "Rented \u00b7 Online \u00b7 sha256 \u00b7 eu"
            advertised_text: "Advertised: 100 TH/s"
            price_lines_text: ""
            rental_limits_text: "3\u201324 hours \u00b7 extensions on"
            rentals_text: ""
            listing_text: "Listing: 7"
            configured_speed_text: "Configured speed: not reported by the bounded provider snapshot"
            advertised_speed_text: "Advertised speed: 100 TH \u00b7 Native billing unit: TH per day"
            measured_5min_text: "Not reported"
            measured_15min_text: "99 TH /s"
            measured_30min_text: "Not reported"
            provider_status_text: "Provider status: online"
            coin_prices_text: "No current coin price reported"
            rental_term_text: "Rental term: 3 h"
            observation_text: "Observed 10:00"
            current_rental_text: "Rental 9 ends 12:00"
            extension_readiness_text: "Ready for an exact rental extension review."
            delivery_samples: samples
            rental_time_samples: samples
            extension_offered: true
        }
    }

    TestCase {
        name: "AdvancedDetail"
        when: windowShown

        function init() {
            fake.worker_busy = false;
            fake.running_command = "";
            fake.observation_verified = false;
            fake.advanced_details_open = false;
            fake.advanced_details_rig = "";
            fake.rig_graph_kind = "delivery";
            fake.show_current_rental = true;
            fake.advanced_fields_expanded = true;
            fake.extension_review_ready = false;
            fake.extension_hours_input = "1";
            fake.extension_minutes_input = "0";
            fake.extension_review_request_id = "";
            fake.extension_review_rig_id = "";
            fake.extension_review_summary = "";
            fake.raised = [];
        }
        function make(props) { return createTemporaryObject(rowComponent, host, props || {}); }
        function open_panel(row) {
            findChild(row, "advanced toggle").activate();
            return findChild(row, "panel slot").item;
        }

        function test_toggle_and_reset() {
            fake.advanced_details_rig = "42";
            fake.extension_review_ready = true;
            fake.extension_hours_input = "5";
            fake.rental_selected_sample_key = "k3";
            const row = make();
            compare(findChild(row, "advanced header").text, "North A \u00b7 Rig 7");
            const toggle = findChild(row, "advanced toggle");
            compare(toggle.text, "Advanced details");
            toggle.activate();
            compare(fake.advanced_details_rig, "7");
            verify(fake.advanced_details_open);
            verify(!fake.extension_review_ready, "another rig's review form closes");
            compare(fake.extension_hours_input, "1");
            compare(fake.rental_selected_sample_key, "");
            compare(toggle.text, "Hide details");
            verify(findChild(row, "panel slot").item !== null);
            toggle.activate();
            verify(!fake.advanced_details_open);
            compare(fake.advanced_details_rig, "7");
        }

        function test_header_with_an_empty_name() {
            const row = make({ rig_name: "", rig_label: "Rig 7" });
            compare(findChild(row, "advanced header").text, "Rig 7");
        }

        function test_panel_children_data() {
            return [
                { tag: "stale", verified: false, offered: true, kind: "delivery", extension: false,
                  authority: "STALE / CHANGED \u2014 last-known fields only; extension action hidden" },
                { tag: "verified, offered", verified: true, offered: true, kind: "rental", extension: true,
                  authority: "Fresh exact signed observation" },
                { tag: "verified, no exact rental", verified: true, offered: false, kind: "Rental", extension: false,
                  authority: "Fresh exact signed observation" },
            ];
        }
        function test_panel_children(data) {
            fake.observation_verified = data.verified;
            fake.rig_graph_kind = data.kind;
            const row = make({ extension_offered: data.offered });
            const panel = open_panel(row);
            compare(findChild(panel, "authority").text, data.authority);
            compare(findChild(panel, "delivery chart").visible, data.kind === "delivery");
            compare(findChild(panel, "rental chart").visible, data.kind === "rental");
            compare(findChild(panel, "extension slot").item !== null, data.extension);
            fake.advanced_fields_expanded = false;
            verify(!findChild(panel, "advanced fields").visible);
            fake.show_current_rental = false;
            verify(!findChild(panel, "current rental").visible);
        }

        // The observed fields as the panel writes them, the observation line
        // with the age and the guidance of the window beside the row's own.
        function test_fields_data() {
            return [
                { tag: "measured", name: "measured field",
                  text: "Measured 5 minutes: Not reported\nMeasured 15 minutes: 99 TH /s\nMeasured 30 minutes: Not reported",
                  label: "Measured delivery. 5 minutes Not reported. 15 minutes 99 TH /s. 30 minutes Not reported" },
                { tag: "coin prices", name: "coin prices field",
                  text: "Current coin prices\nNo current coin price reported",
                  label: "Current coin prices\nNo current coin price reported" },
                { tag: "observation", name: "observation field",
                  text: "Observed 10:00\nVerified snapshot \u00b7 received 4 seconds ago\nGathering verified listing prices\u2026",
                  label: "Last observation and error state. Observed 10:00. Verified snapshot \u00b7 received 4 seconds "
                         + "ago. Gathering verified listing prices\u2026" },
            ];
        }
        function test_fields(data) {
            const field = findChild(open_panel(make()), data.name);
            verify(field.visible);
            compare(field.text, data.text);
            compare(field.accessible_label, data.label);
        }

        // The observation line takes the authority's colour, in place: a
        // change of verification alone never rebuilds it.
        function test_observation_line_follows_the_authority() {
            const field = findChild(open_panel(make()), "observation field");
            compare(field.color, Theme.noteText);
            fake.observation_verified = true;
            compare(findChild(host, "observation field"), field);
            compare(field.color, Theme.accent);
        }

        function test_price_lines_data() {
            return [
                { tag: "no price entry", prices: "", shown: false },
                { tag: "observed prices", prices: "0.00012 BTC per TH per day\nLTC disabled", shown: true },
            ];
        }
        function test_price_lines(data) {
            const line = findChild(make({ price_lines_text: data.prices }), "price lines");
            compare(line.visible, data.shown);
            compare(line.text, data.prices);
        }

        function test_review_buttons_data() {
            return [
                { tag: "ready", running: "", request: "", reviewRig: "", prepare: true, cancel: false },
                { tag: "own review", running: "", request: "rv-1", reviewRig: "7", prepare: true, cancel: true },
                { tag: "another rig's review", running: "", request: "rv-1", reviewRig: "42", prepare: true, cancel: false },
                { tag: "a review being prepared", running: "extension-review", request: "rv-1", reviewRig: "7",
                  prepare: false, cancel: false },
                { tag: "a review being cancelled", running: "cancel-extension-review", request: "rv-1", reviewRig: "7",
                  prepare: false, cancel: false },
                { tag: "another command in flight", running: "sign-in", request: "rv-1", reviewRig: "7", prepare: true,
                  cancel: true },
            ];
        }
        function test_review_buttons(data) {
            fake.observation_verified = true;
            fake.extension_review_ready = true;
            fake.worker_busy = data.running !== "";
            fake.running_command = data.running;
            fake.extension_review_request_id = data.request;
            fake.extension_review_rig_id = data.reviewRig;
            fake.advanced_details_rig = "7";  // the form's own rig: opening resets nothing
            const row = make();
            const panel = open_panel(row);
            const form = findChild(panel, "review slot").item;
            verify(form !== null);
            compare(findChild(form, "prepare review").enabled, data.prepare);
            compare(findChild(form, "cancel review").enabled, data.cancel);
            verify(!findChild(form, "confirm review").enabled, "never enabled");
            findChild(form, "cancel review").activate();
            compare(fake.raised, data.cancel ? ["cancel:rv-1"] : []);
        }

        function test_prepare_passes_the_texts_unchanged_data() {
            return [
                { tag: "zeros", hours: "0", minutes: "0" },
                { tag: "leading zeros", hours: "007", minutes: "05" },
                { tag: "blank and sixty", hours: " 1", minutes: "60" },
                { tag: "a fraction and nothing", hours: "1.5", minutes: "" },
            ];
        }
        function test_prepare_passes_the_texts_unchanged(data) {
            fake.observation_verified = true;
            fake.extension_review_ready = true;
            fake.extension_hours_input = data.hours;
            fake.extension_minutes_input = data.minutes;
            const row = make();
            fake.advanced_details_rig = "7";  // no reset: the same rig
            const panel = open_panel(row);
            findChild(findChild(panel, "review slot").item, "prepare review").activate();
            compare(fake.raised, ["prepare:7:" + data.hours + ":" + data.minutes]);
        }

        function test_prepared_line() {
            fake.observation_verified = true;
            fake.extension_review_ready = true;
            fake.extension_review_summary = "Prepared signed review \u00b7 rig 7 \u00b7 rental 9 \u00b7 add 1h 0m \u00b7 expires 12:00";
            fake.extension_review_rig_id = "42";
            fake.advanced_details_rig = "7";
            const row = make();
            const form = findChild(open_panel(row), "review slot").item;
            const line = findChild(form, "prepared review");
            verify(!line.visible, "another rig's review");
            fake.extension_review_rig_id = "7";
            verify(line.visible);
            compare(line.accessible_label, "Prepared rental extension review: " + fake.extension_review_summary);
            fake.observation_verified = false;
            compare(findChild(findChild(row, "panel slot").item, "extension slot").item, null,
                    "a stale observation hides the extension");
        }

        function test_extend_opens_the_form_and_close_shuts_it() {
            fake.observation_verified = true;
            const row = make();
            const panel = open_panel(row);
            const extend = findChild(panel, "extend rental");
            extend.activate();
            verify(fake.extension_review_ready);
            findChild(panel, "close detail").activate();
            verify(!fake.advanced_details_open);
            verify(!fake.extension_review_ready);
        }
    }
}
