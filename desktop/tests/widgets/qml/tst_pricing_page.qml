import QtQuick
import QtTest
import Brackenway.Ui
import Brackenway.Ui.StandIns

// The Pricing page over a stand-in window model: which of its parts exist in
// which state, which buttons are live, the words and arguments they raise
// (with what the window held at that moment), and the exact texts.
Item {
    id: host
    width: 1000
    height: 800

    QtObject {
        id: fake
        property bool profile_open: true
        property bool worker_busy: false
        property string running_command: ""
        property bool compact_layout: false
        property bool credentials_saved: true
        property string progress_text: "Working on your local profile\u2026"
        property string pricing_flow_state: "idle"
        property bool automatic_pricing_on: false
        property bool can_turn_on: false
        property bool can_stop_automatic: false
        property bool can_review: false
        property bool can_apply: false
        property bool can_save_policy: false
        property bool can_save_economics: false
        property string pricing_status_text: "Open the local profile to view pricing controls."
        property string pricing_revision_text: "0"
        property string review_reference_text: ""
        property var pricing_target_rows: null
        property int targets_ready_count: 0
        property int targets_refreshing_count: 0
        property int targets_waiting_count: 0
        property string automation_detail_text: ""
        property string latest_signed_target_line: ""
        property string review_refresh_text: ""
        property string review_unavailable_text: ""
        property string policy_summary_text: ""
        property var chosen_rig_rows: null
        property var chosen_rig_labels: null
        property var chosen_rig_pricing: null
        property bool selection_all_eligible: false
        property bool rig_consent_confirmed: false
        property bool rig_choice_active: false
        property bool rig_selection_changed: false
        property string preparation_status_text: ""
        property string signed_names_expiry_text: ""
        property string rig_evidence_lines_text: ""
        property string guided_evidence_lines: ""
        property bool preparation_awaits_names: false
        property bool guided_evidence_shown: false
        property bool show_advanced_pricing: false
        property bool show_rig_choices: false
        property bool show_flow_details: false
        property bool show_currency_targets: false
        property string automatic_strategy: "Balanced"
        property bool policy_currency_btc: true
        property bool policy_currency_ltc: false
        property bool policy_currency_eth: false
        property bool policy_currency_doge: false
        property bool policy_currency_bch: false
        property string policy_rig_ids: ""
        property bool policy_all_eligible_rigs: false
        property bool policy_enter_rig_ids: false
        property string policy_min_usd_day: "0.5"
        property string policy_max_usd_day: "2"
        property string policy_max_change_percent: "2"
        property string policy_cooldown_seconds: "0"
        property string policy_cadence_seconds: "300"
        property string policy_min_rental_hours: "3"
        property string policy_max_rental_hours: "24"
        property bool policy_daily_cap_on: false
        property string policy_daily_movement_percent: "10"
        property bool policy_bounds_differ: false
        property bool policy_bounds_edited: false
        property string economics_power_watts: "140"
        property string economics_electricity_usd_kwh: "0"
        property string economics_fixed_usd_day: "0"
        property string economics_min_net_usd_day: "0"
        property string economics_fee_fraction: "0.03"
        property string economics_min_rental_usd: "0.5"
        property string economics_provider_min_btc: "0.000001"
        property string economics_rig_id: ""
        property string economics_saved_text: ""
        property var rig_control_rows: null
        property var controller_operation_rows: null
        property bool account_connection_verified: false
        property var live_rig_rows: null
        property string verification_guidance: ""
        property string observation_snapshot_line: ""
        property bool observation_refresh_ready: false
        property bool observation_pending: false
        property bool observation_verified: true
        property string controller_recovery_status_text: ""
        property int eligible_rig_count: 0
        property int selected_rig_count: 0
        property string account_status_text: ""
        property string current_account_id: ""
        property bool rig_confirmation_awaited: false
        property real pricing_scroll_y: 0

        // Every callback with its arguments and, for "turn-on", what the
        // window held when it was raised.
        property var calls: []
        function record(name, args) { calls = calls.concat([{ name: name, args: args }]); }
        function automatic_pricing_action(word) {
            record("automatic_pricing_action", [word, automatic_strategy, rig_selection_changed, rig_choice_active]);
        }
        function pricing_controls_action(word) { record("pricing_controls_action", [word]); }
        function observation_action(word) { record("observation_action", [word]); }
        function rig_selection_action(word, rig, flag) { record("rig_selection_action", [word, rig, flag]); }
        function rig_control_action(word, rig, generation) { record("rig_control_action", [word, rig, generation]); }
        function check_pending_request(rig, request) { record("check_pending_request", [rig, request]); }
    }
    // The page takes typed page models: one of each it takes, whose
    // properties and calls are the stand-in's above.
    ShellModelStandIn {
        id: shellModel
        property alias profile_open: fake.profile_open
        property alias worker_busy: fake.worker_busy
        property alias running_command: fake.running_command
        property alias compact_layout: fake.compact_layout
        property alias credentials_saved: fake.credentials_saved
        property alias progress_text: fake.progress_text
        property alias account_connection_verified: fake.account_connection_verified
    }
    RigsModelStandIn {
        id: rigsModel
        property alias chosen_rig_rows: fake.chosen_rig_rows
        property alias chosen_rig_labels: fake.chosen_rig_labels
        property alias chosen_rig_pricing: fake.chosen_rig_pricing
        property alias selection_all_eligible: fake.selection_all_eligible
        property alias live_rig_rows: fake.live_rig_rows
        property alias verification_guidance: fake.verification_guidance
        property alias observation_snapshot_line: fake.observation_snapshot_line
        property alias observation_refresh_ready: fake.observation_refresh_ready
        property alias observation_pending: fake.observation_pending
        property alias observation_verified: fake.observation_verified
        property alias eligible_rig_count: fake.eligible_rig_count
        property alias selected_rig_count: fake.selected_rig_count
        function observation_action(word) { fake.observation_action(word); }
        function rig_selection_action(word, rig, flag) { fake.rig_selection_action(word, rig, flag); }
    }
    PricingModelStandIn {
        id: pricingModel
        property alias automatic_pricing_on: fake.automatic_pricing_on
        property alias can_turn_on: fake.can_turn_on
        property alias can_stop_automatic: fake.can_stop_automatic
        property alias can_review: fake.can_review
        property alias can_apply: fake.can_apply
        property alias pricing_status_text: fake.pricing_status_text
        property alias pricing_revision_text: fake.pricing_revision_text
        property alias review_reference_text: fake.review_reference_text
        property alias pricing_target_rows: fake.pricing_target_rows
        property alias targets_ready_count: fake.targets_ready_count
        property alias targets_refreshing_count: fake.targets_refreshing_count
        property alias targets_waiting_count: fake.targets_waiting_count
        property alias automation_detail_text: fake.automation_detail_text
        property alias latest_signed_target_line: fake.latest_signed_target_line
        property alias review_refresh_text: fake.review_refresh_text
        property alias review_unavailable_text: fake.review_unavailable_text
        property alias show_advanced_pricing: fake.show_advanced_pricing
        property alias show_currency_targets: fake.show_currency_targets
        property alias pricing_scroll_y: fake.pricing_scroll_y
        function automatic_pricing_action(word) { fake.automatic_pricing_action(word); }
        function pricing_controls_action(word) { fake.pricing_controls_action(word); }
    }
    PolicyModelStandIn {
        id: policyModel
        property alias can_save_policy: fake.can_save_policy
        property alias can_save_economics: fake.can_save_economics
        property alias policy_summary_text: fake.policy_summary_text
        property alias rig_selection_changed: fake.rig_selection_changed
        property alias automatic_strategy: fake.automatic_strategy
        property alias policy_currency_btc: fake.policy_currency_btc
        property alias policy_currency_ltc: fake.policy_currency_ltc
        property alias policy_currency_eth: fake.policy_currency_eth
        property alias policy_currency_doge: fake.policy_currency_doge
        property alias policy_currency_bch: fake.policy_currency_bch
        property alias policy_rig_ids: fake.policy_rig_ids
        property alias policy_all_eligible_rigs: fake.policy_all_eligible_rigs
        property alias policy_enter_rig_ids: fake.policy_enter_rig_ids
        property alias policy_min_usd_day: fake.policy_min_usd_day
        property alias policy_max_usd_day: fake.policy_max_usd_day
        property alias policy_max_change_percent: fake.policy_max_change_percent
        property alias policy_cooldown_seconds: fake.policy_cooldown_seconds
        property alias policy_cadence_seconds: fake.policy_cadence_seconds
        property alias policy_min_rental_hours: fake.policy_min_rental_hours
        property alias policy_max_rental_hours: fake.policy_max_rental_hours
        property alias policy_daily_cap_on: fake.policy_daily_cap_on
        property alias policy_daily_movement_percent: fake.policy_daily_movement_percent
        property alias policy_bounds_differ: fake.policy_bounds_differ
        property alias policy_bounds_edited: fake.policy_bounds_edited
        property alias economics_power_watts: fake.economics_power_watts
        property alias economics_electricity_usd_kwh: fake.economics_electricity_usd_kwh
        property alias economics_fixed_usd_day: fake.economics_fixed_usd_day
        property alias economics_min_net_usd_day: fake.economics_min_net_usd_day
        property alias economics_fee_fraction: fake.economics_fee_fraction
        property alias economics_min_rental_usd: fake.economics_min_rental_usd
        property alias economics_provider_min_btc: fake.economics_provider_min_btc
        property alias economics_rig_id: fake.economics_rig_id
        property alias economics_saved_text: fake.economics_saved_text
    }
    PreparationModelStandIn {
        id: preparationModel
        property alias pricing_flow_state: fake.pricing_flow_state
        property alias rig_consent_confirmed: fake.rig_consent_confirmed
        property alias rig_choice_active: fake.rig_choice_active
        property alias preparation_status_text: fake.preparation_status_text
        property alias signed_names_expiry_text: fake.signed_names_expiry_text
        property alias rig_evidence_lines_text: fake.rig_evidence_lines_text
        property alias guided_evidence_lines: fake.guided_evidence_lines
        property alias preparation_awaits_names: fake.preparation_awaits_names
        property alias guided_evidence_shown: fake.guided_evidence_shown
        property alias show_rig_choices: fake.show_rig_choices
        property alias show_flow_details: fake.show_flow_details
        property alias account_status_text: fake.account_status_text
        property alias current_account_id: fake.current_account_id
        property alias rig_confirmation_awaited: fake.rig_confirmation_awaited
    }
    HistoryModelStandIn {
        id: historyModel
        property alias controller_operation_rows: fake.controller_operation_rows
        property alias controller_recovery_status_text: fake.controller_recovery_status_text
        function check_pending_request(rig, request) { fake.check_pending_request(rig, request); }
    }
    AboutModelStandIn {
        id: aboutModel
        property alias rig_control_rows: fake.rig_control_rows
        function rig_control_action(word, rig, generation) { fake.rig_control_action(word, rig, generation); }
    }
    ListModel { id: targetRows }
    ListModel { id: rigRows }
    ListModel { id: controllerRows }
    ListModel { id: pendingRows }

    Component {
        id: pageComponent
        PricingPage { width: 900; height: 700; shell_model: shellModel; rigs_model: rigsModel; pricing_model: pricingModel
                      policy_model: policyModel; preparation_model: preparationModel; history_model: historyModel; about_model: aboutModel }
    }

    TestCase {
        name: "PricingPage"
        when: windowShown

        readonly property var defaults: ({})

        function initTestCase() {
            for (const key in fake) {
                const value = fake[key];
                if (typeof value !== "function" && key !== "objectName" && key !== "calls") defaults[key] = value;
            }
        }
        function init() {
            for (const key in defaults) fake[key] = defaults[key];
            fake.calls = [];
            targetRows.clear();
            rigRows.clear();
            controllerRows.clear();
            pendingRows.clear();
        }
        function make() { return createTemporaryObject(pageComponent, host); }
        function part(page, name) {
            const slot = findChild(page, name);
            verify(slot !== null, name);
            return slot.active ? slot.item : null;
        }
        // Types at the end of a field, as the owner would.
        function type_into(field, key) {
            const input = findChild(field, "input");
            input.forceActiveFocus();
            input.cursorPosition = input.text.length;
            keyClick(key);
        }
        // A text list as the window holds it (one text per row).
        function texts(list) {
            return { rowCount: () => list.length, index: (row, column) => row, data: (row) => list[row] };
        }
        function words() { return fake.calls.map((c) => c.args[0]); }
        function target(rig, currency, state, extra) {
            const row = { rig_id: rig, currency: currency, state: state, signed_note: "Latest signed target: 0.0001 BTC",
                          check_line: "", rental_line: "", target_line: "Pending", detail: "", key: rig + ":" + currency };
            for (const k in extra) row[k] = extra[k];
            return row;
        }

        // Exactly one of the Turn On row, the progress button and Stop.
        function test_action_parts_data() {
            const rows = [];
            for (const on of [false, true]) {
                for (const state of ["idle", "scope", "blocked", "cancelled", "preparing", "saving", "turning-on",
                                     "complete", "", "Idle", "IDLE"]) {
                    const resting = ["idle", "scope", "blocked", "cancelled"].indexOf(state) >= 0;
                    rows.push({ tag: (on ? "on, " : "off, ") + "'" + state + "'", on: on, state: state,
                                turn_on: !on && resting, progress: !on && !resting, stop: on });
                }
            }
            return rows;
        }
        function test_action_parts(data) {
            fake.automatic_pricing_on = data.on;
            fake.pricing_flow_state = data.state;
            const page = make();
            compare(part(page, "turn on row") !== null, data.turn_on, "turn on row");
            compare(part(page, "open progress") !== null, data.progress, "progress");
            compare(part(page, "stop automatic") !== null, data.stop, "stop");
            compare(findChild(page, "status heading").text, "Automatic pricing \u00b7 " + (data.on ? "On" : "Off"));
        }

        function test_turn_on_buttons_data() {
            return [
                { tag: "open", ready: true, running: "", enabled: true },
                { tag: "a Turn On's preparation in flight", ready: true, running: "preparation", enabled: false },
                { tag: "a Turn On's save in flight", ready: true, running: "save-policy", enabled: false },
                { tag: "another command in flight", ready: true, running: "review", enabled: true },
                { tag: "no profile", ready: false, running: "", enabled: false },
            ];
        }
        function test_turn_on_buttons(data) {
            fake.profile_open = data.ready;
            fake.worker_busy = data.running !== "";
            fake.running_command = data.running;
            const page = make();
            const row = part(page, "turn on row");
            const expected = [];
            for (const word of ["Fast", "Balanced", "Premium"]) {
                const button = findChild(row, "turn on " + word);
                compare(button.text, "Turn On " + word);
                compare(button.enabled, data.enabled, word);
                button.activate();
                // The strategy, the edited mark and the open flow are in place when the word is raised;
                // while a command runs the handler refuses the press, and nothing is written first.
                if (data.enabled) {
                    expected.push({ name: "automatic_pricing_action",
                                    args: data.running === "" ? ["turn-on", word, true, true]
                                                              : ["turn-on", "Balanced", false, false] });
                }
            }
            compare(fake.calls, expected);
            if (!data.enabled || data.running !== "") {
                compare(fake.automatic_strategy, "Balanced");
                compare(fake.rig_choice_active, false);
            }
        }

        function test_primary_turn_on_follows_the_exact_strategy() {
            fake.automatic_strategy = "balanced";
            const row = part(make(), "turn on row");
            for (const word of ["Fast", "Balanced", "Premium"]) verify(!findChild(row, "turn on " + word).primary, word);
            fake.automatic_strategy = "Premium";
            verify(findChild(row, "turn on Premium").primary);
            verify(!findChild(row, "turn on Balanced").primary);
        }

        function test_progress_opens_the_flow_without_a_word() {
            fake.pricing_flow_state = "saving";
            fake.profile_open = false;
            const page = make();
            const button = part(page, "open progress");
            verify(button.enabled, "the profile state does not matter");
            button.activate();
            verify(fake.rig_choice_active);
            compare(fake.calls, []);
            verify(part(page, "guided flow") !== null);
            fake.worker_busy = true;
            fake.running_command = "save-policy";
            verify(button.enabled, "it sends nothing: no command holds it back");
        }

        function test_stop_data() {
            return [
                { tag: "stoppable", can: true, busy: false, enabled: true },
                // Stop reaches the worker whatever it is doing.
                { tag: "busy", can: true, busy: true, enabled: true },
                { tag: "not stoppable", can: false, busy: false, enabled: false },
            ];
        }
        function test_stop(data) {
            fake.automatic_pricing_on = true;
            fake.can_stop_automatic = data.can;
            fake.worker_busy = data.busy;
            const button = part(make(), "stop automatic");
            compare(button.text, "Stop automatic pricing");
            compare(button.enabled, data.enabled);
            button.activate();
            compare(words(), data.enabled ? ["stop"] : []);
        }

        function test_status_line_data() {
            return [
                { tag: "empty", text: "", on: false, ready: false, shown: false },
                { tag: "a space", text: " ", on: false, ready: false, shown: true, colour: "#e9c984" },
                { tag: "off, not ready", text: "Auto Off \u00b7 x", on: false, ready: false, shown: true, colour: "#e9c984" },
                { tag: "off, ready", text: "Auto Off \u00b7 x", on: false, ready: true, shown: true, colour: "#caf7aa" },
                { tag: "on", text: "Auto On \u00b7 x", on: true, ready: false, shown: true, colour: "#caf7aa" },
            ];
        }
        function test_status_line(data) {
            fake.pricing_status_text = data.text;
            fake.automatic_pricing_on = data.on;
            fake.can_turn_on = data.ready;
            const line = part(make(), "automatic status");
            compare(line !== null, data.shown);
            if (!data.shown) return;
            compare(line.text, data.text);
            compare(line.color, Qt.color(data.colour));
            compare(line.Accessible.name, "Automatic pricing current status: " + data.text);
        }

        function test_consent_panel_presence_data() {
            return [
                { tag: "closed flow", open: false, awaits: true, shown: false },
                { tag: "not awaiting", open: true, awaits: false, shown: false },
                { tag: "open and awaiting", open: true, awaits: true, shown: true },
            ];
        }
        function test_consent_panel_presence(data) {
            fake.rig_choice_active = data.open;
            fake.preparation_awaits_names = data.awaits;
            compare(part(make(), "consent panel") !== null, data.shown);
        }

        function test_consent_panel_arrangements() {
            fake.rig_choice_active = true;
            fake.preparation_awaits_names = true;
            const page = make();
            const panel = part(page, "consent panel");
            compare(part(panel, "checking notice").text,
                    "The signed rig names are being checked or safely retried for this exact scope. Auto remains Off.");
            compare(part(panel, "confirm consent"), null);
            compare(part(panel, "consent rigs"), null);

            fake.guided_evidence_shown = true;
            fake.guided_evidence_lines = "Rig 7 \u00b7 Alpha \u00b7 SHA256";
            fake.signed_names_expiry_text = "Signed rig names expire in 42 seconds.";
            compare(part(panel, "checking notice"), null);
            compare(part(panel, "consent rigs").Accessible.name,
                    "Exact automatic pricing rigs awaiting consent: Rig 7 \u00b7 Alpha \u00b7 SHA256");
            compare(part(panel, "names expiry").text, "Signed rig names expire in 42 seconds.");
            fake.guided_evidence_lines = "";
            compare(part(panel, "consent rigs").Accessible.name, "Exact automatic pricing rigs awaiting consent: ");
        }

        function test_consent_confirmation_data() {
            return [
                { tag: "switch off", on: false, running: "", enabled: false },
                { tag: "switch on", on: true, running: "", enabled: true },
                { tag: "switch on, the confirmation in flight", on: true, running: "confirm-names", enabled: false },
                { tag: "switch on, another command in flight", on: true, running: "review", enabled: true },
            ];
        }
        function test_consent_confirmation(data) {
            fake.rig_choice_active = true;
            fake.preparation_awaits_names = true;
            fake.guided_evidence_shown = true;
            fake.rig_consent_confirmed = data.on;
            fake.worker_busy = data.running !== "";
            fake.running_command = data.running;
            const panel = part(make(), "consent panel");
            const button = part(panel, "confirm consent");
            compare(button.text, "Confirm exact rigs and continue preparation");
            compare(button.enabled, data.enabled);
            button.activate();
            compare(words(), data.enabled ? ["confirm-rig-consent"] : []);
        }

        function test_consent_switch_writes_the_window_and_follows_it() {
            fake.rig_choice_active = true;
            fake.preparation_awaits_names = true;
            fake.guided_evidence_shown = true;
            const sw = part(part(make(), "consent panel"), "consent switch slot");
            compare(sw.text, "I confirm every rig ID and name shown above");
            sw.toggle();
            verify(fake.rig_consent_confirmed);
            compare(fake.calls, []);
            fake.rig_consent_confirmed = false;  // the workspace resets it for a new request
            verify(!sw.checked);
            fake.worker_busy = true;
            fake.running_command = "confirm-names";
            sw.toggle();
            verify(!fake.rig_consent_confirmed, "inert while the confirmation it gives runs");
            fake.running_command = "review";
            sw.toggle();
            verify(fake.rig_consent_confirmed, "another command leaves it to the owner");
        }

        function test_targets_summary_toggle_and_list() {
            const page = make();
            compare(part(page, "targets summary"), null);
            compare(part(page, "currency targets toggle"), null);
            fake.targets_ready_count = 1;
            fake.targets_refreshing_count = 2;
            fake.targets_waiting_count = 3;
            fake.pricing_target_rows = targetRows;
            targetRows.append(target("7", "BTC", "Ready", {}));
            const summary = part(page, "targets summary");
            compare(summary.text, "Pricing targets: 1 Ready \u00b7 2 Refreshing \u00b7 3 Waiting");
            compare(summary.Accessible.name, "Automatic pricing targets: 1 ready, 2 refreshing and 3 waiting");
            const toggle = part(page, "currency targets toggle");
            compare(toggle.text, "Show currency targets (1)");
            compare(part(page, "ready rig list"), null);
            toggle.activate();
            verify(fake.show_currency_targets);
            compare(toggle.text, "Hide currency targets");
            verify(part(page, "ready rig list") !== null);
            tryCompare(findChild(page, "ready rig list"), "height", 230);
            fake.compact_layout = true;
            tryCompare(findChild(page, "ready rig list"), "height", 150);
            // An emptied list can still be closed.
            targetRows.clear();
            compare(part(page, "targets summary"), null);
            const still = part(page, "currency targets toggle");
            verify(still !== null);
            still.activate();
            verify(!fake.show_currency_targets);
            compare(part(page, "currency targets toggle"), null);
            compare(fake.calls, []);
        }

        function test_target_card_data() {
            return [
                { tag: "ready", state: "Ready", extra: {}, colour: "#caf7aa", height: 105 },
                { tag: "lower-case ready", state: "ready", extra: {}, colour: "#e9c984", height: 105 },
                { tag: "ready with a blank", state: "Ready ", extra: {}, colour: "#e9c984", height: 105 },
                { tag: "empty state", state: "", extra: {}, colour: "#e9c984", height: 105 },
                { tag: "with a rental", state: "Waiting", extra: { rental_line: "Active rental currency: BTC" },
                  colour: "#e9c984", height: 132 },
                { tag: "with a last result", state: "Waiting", extra: { detail: "held" }, colour: "#e9c984", height: 132 },
            ];
        }
        function test_target_card(data) {
            fake.pricing_target_rows = targetRows;
            fake.show_currency_targets = true;
            targetRows.append(target("7", "BTC", data.state, data.extra));
            const page = make();
            const card = findChild(page, "target card");
            compare(findChild(card, "target header").text, "Rig 7 \u00b7 BTC \u00b7 " + data.state);
            compare(findChild(card, "target header").color, Qt.color(data.colour));
            verify(card.height >= data.height);
            compare(card.minimum_height, data.height);
            compare(part(card, "rental") !== null, data.extra.rental_line !== undefined);
            const result = part(card, "last result");
            compare(result !== null, data.extra.detail !== undefined);
            if (result) compare(result.text, "Last target result: held");
            compare(part(card, "next check"), null);
        }

        function test_target_card_header_keeps_its_separators_and_its_delegate() {
            fake.pricing_target_rows = targetRows;
            fake.show_currency_targets = true;
            targetRows.append(target("", "", "", {}));
            const page = make();
            const card = findChild(page, "target card");
            compare(findChild(card, "target header").text, "Rig  \u00b7  \u00b7 ");
            targetRows.setProperty(0, "state", "Ready");
            compare(findChild(page, "target card"), card, "an update keeps the card");
            compare(findChild(card, "target header").text, "Rig  \u00b7  \u00b7 Ready");
        }

        function test_ready_list_scrolls_past_two_cards() {
            fake.pricing_target_rows = targetRows;
            fake.show_currency_targets = true;
            targetRows.append(target("1", "BTC", "Ready", {}));
            const list = part(make(), "ready rig list");
            tryVerify(() => list.contentHeight <= list.height);
            targetRows.append(target("2", "BTC", "Ready", {}));
            tryVerify(() => list.contentHeight > list.height, 1000, "two cards overflow 230");
        }

        function test_advanced_toggle() {
            const page = make();
            const toggle = findChild(page, "advanced toggle");
            compare(toggle.text, "Advanced/manual controls");
            for (const name of ["policy form", "economics panel", "manual review panel"]) compare(part(page, name), null);
            toggle.activate();
            verify(fake.show_advanced_pricing);
            compare(toggle.text, "Hide advanced/manual controls");
            for (const name of ["policy form", "economics panel", "manual review panel"]) verify(part(page, name) !== null);
            toggle.activate();
            verify(!fake.show_advanced_pricing);
            fake.worker_busy = true;
            fake.running_command = "review";
            verify(toggle.enabled, "a disclosure sends nothing: no command holds it back");
            compare(fake.calls, []);
        }

        function test_review_panel_data() {
            return [
                { tag: "nothing allowed", review: false, apply: false, stop: false, ref: "c1", running: "", live: [] },
                { tag: "all allowed", review: true, apply: true, stop: true, ref: "c1", running: "",
                  live: ["review", "apply", "stop"] },
                { tag: "a Review in flight", review: true, apply: true, stop: true, ref: "c1", running: "review",
                  live: ["stop"] },
                { tag: "an Apply in flight", review: true, apply: true, stop: true, ref: "c1", running: "apply",
                  live: ["stop"] },
                { tag: "another command in flight", review: true, apply: true, stop: true, ref: "c1",
                  running: "save-policy", live: ["review", "apply", "stop"] },
                { tag: "no candidate", review: true, apply: true, stop: false, ref: "", running: "", live: ["review"] },
                { tag: "a blank candidate counts", review: false, apply: true, stop: false, ref: " ", running: "",
                  live: ["apply"] },
            ];
        }
        function test_review_panel(data) {
            fake.show_advanced_pricing = true;
            fake.can_review = data.review;
            fake.can_apply = data.apply;
            fake.can_stop_automatic = data.stop;
            fake.review_reference_text = data.ref;
            fake.worker_busy = data.running !== "";
            fake.running_command = data.running;
            const panel = part(make(), "manual review panel");
            for (const name of ["review", "apply", "stop auto"]) findChild(panel, name).activate();
            compare(words(), data.live);
            compare(findChild(panel, "review").text, "Review (no provider change)");
            verify(findChild(panel, "review").primary);
        }

        function test_review_panel_lines() {
            fake.show_advanced_pricing = true;
            const panel = part(make(), "manual review panel");
            compare(panel.Accessible.name, "Advanced manual Review, Apply and Auto stop");
            compare(part(panel, "review summary"), null);
            compare(part(panel, "review outcome"), null);
            fake.latest_signed_target_line = "Rig 7 \u00b7 Hold \u00b7 expires 10 \u00b7 note";
            fake.automation_detail_text = "Applied.";
            const summary = part(panel, "review summary");
            const outcome = part(panel, "review outcome");
            compare(summary.text, "Rig 7 \u00b7 Hold \u00b7 expires 10 \u00b7 note");
            compare(outcome.color, Qt.color("#caf7aa"));
            tryVerify(() => findChild(panel, "review summary").y < findChild(panel, "review outcome").y,
                      1000, "the summary comes first");
        }

        // Review disabled says why; lapsed authority is offered its refresh,
        // only while no preparation or command runs.
        function test_review_panel_refresh() {
            fake.show_advanced_pricing = true;
            const panel = part(make(), "manual review panel");
            compare(part(panel, "review unavailable"), null);
            compare(part(panel, "refresh review authority"), null);
            fake.review_unavailable_text = "Review is unavailable for rig 7: Refresh exact controller authority.";
            fake.review_refresh_text = "Refresh rig 7: signed listing, provider proof and controller";
            compare(part(panel, "review unavailable").text, fake.review_unavailable_text);
            const refresh = findChild(panel, "refresh for review");
            compare(refresh.text, fake.review_refresh_text);
            verify(refresh.enabled);
            refresh.activate();
            compare(words(), ["refresh-review"]);
            fake.pricing_flow_state = "refreshing";
            verify(!refresh.enabled);
            fake.pricing_flow_state = "idle";
            fake.worker_busy = true;
            fake.running_command = "preparation";
            verify(!refresh.enabled, "not while a preparation runs");
            fake.running_command = "review";
            verify(refresh.enabled, "another command leaves it to the gate");
        }

        function test_economics_panel() {
            fake.show_advanced_pricing = true;
            fake.can_save_economics = true;
            const panel = part(make(), "economics panel");
            const save = findChild(panel, "save economics");
            verify(!save.enabled, "no rig IDs");
            compare(save.text, "Save owner economics (choose a rig first)");
            fake.policy_rig_ids = " 7, 9";
            verify(save.enabled);
            compare(save.text, "Save owner economics for rig 7");
            save.activate();
            compare(words(), ["save-economics"]);
            // A rig chosen for the economics wins over the policy's first rig.
            fake.economics_rig_id = "9";
            compare(save.text, "Save owner economics for rig 9");
            fake.economics_rig_id = "";
            const watts = findChild(findChild(panel, "economics_power_watts"), "field");
            compare(watts.text, "140");
            compare(watts.accessible_label, "Power watts");
            compare(findChild(findChild(panel, "economics_electricity_usd_kwh"), "field").accessible_label,
                    "Electricity USD per kilowatt hour");
            type_into(watts, Qt.Key_5);
            compare(fake.economics_power_watts, "1405");
            verify(fake.rig_selection_changed);
            fake.economics_power_watts = "90";  // the application's write shows and marks nothing
            compare(watts.text, "90");
            fake.worker_busy = true;
            fake.running_command = "review";
            verify(watts.enabled && save.enabled, "another command leaves them to the gate");
            fake.running_command = "save-economics";
            verify(!watts.enabled);
            verify(!save.enabled);
            // Two fields share each of the first three rows; the seventh has the row alone.
            const fields = ["economics_power_watts", "economics_electricity_usd_kwh", "economics_provider_min_btc"]
                .map((name) => findChild(panel, name));
            verify(fields[0].width < save.width / 2);
            fuzzyCompare(fields[0].width + fields[1].width + 8, save.width, 1);
            fuzzyCompare(fields[2].width, save.width, 1);
            compare(fields[2].x, fields[0].x);
        }

        function test_policy_chips() {
            fake.show_advanced_pricing = true;
            const form = part(make(), "policy form");
            const doge = findChild(form, "chip DOGE");
            compare(doge.text, "DOGE \u00b7 Off");
            compare(doge.Accessible.name, "DOGE not selected");
            doge.activate();
            verify(fake.policy_currency_doge);
            verify(!fake.policy_currency_eth && !fake.policy_currency_bch, "only its own flag");
            compare(doge.text, "DOGE \u00b7 On");
            compare(doge.Accessible.name, "DOGE selected");
            verify(doge.selected);
            verify(fake.rig_selection_changed);
            compare(findChild(form, "chip BTC").text, "BTC \u00b7 On");
            compare(fake.calls, []);
        }

        function test_policy_strategy_buttons() {
            fake.show_advanced_pricing = true;
            fake.profile_open = false;
            const form = part(make(), "policy form");
            verify(findChild(form, "strategy Balanced").selected);
            verify(!findChild(form, "strategy Fast").selected);
            fake.automatic_strategy = "balanced";
            verify(!findChild(form, "strategy Balanced").selected);
            findChild(form, "strategy Balanced").activate();
            compare(fake.automatic_strategy, "Balanced");
            verify(fake.rig_selection_changed, "also for the selected one");
            findChild(form, "strategy Fast").activate();
            compare(fake.automatic_strategy, "Fast");
        }

        function test_policy_save_data() {
            return [
                { tag: "allowed", can: true, running: "", ids: "7", enabled: true },
                { tag: "a blank counts", can: true, running: "", ids: " ", enabled: true },
                { tag: "no ids", can: true, running: "", ids: "", enabled: false },
                { tag: "its save in flight", can: true, running: "save-policy", ids: "7", enabled: false },
                { tag: "the guided Turn On in flight", can: true, running: "turn-on", ids: "7", enabled: false },
                { tag: "another command in flight", can: true, running: "review", ids: "7", enabled: true },
                { tag: "not allowed", can: false, running: "", ids: "7", enabled: false },
            ];
        }
        function test_policy_save(data) {
            fake.show_advanced_pricing = true;
            fake.can_save_policy = data.can;
            fake.worker_busy = data.running !== "";
            fake.running_command = data.running;
            fake.policy_rig_ids = data.ids;
            const save = findChild(part(make(), "policy form"), "save policy");
            compare(save.text, "Save USD/day policy");
            save.activate();
            compare(words(), data.enabled ? ["save-policy"] : []);
        }

        // Which controls of the advanced panels need the open profile (those
        // that name the rig scope), and which stop while their form is saved;
        // another command leaves them to the gate.
        function test_advanced_controls_enabled_data() {
            const rows = [];
            for (const open of [false, true]) {
                for (const running of ["", "save-policy", "save-economics", "review"]) {
                    rows.push({ tag: (open ? "open" : "closed") + ", running '" + running + "'", open: open,
                                running: running });
                }
            }
            return rows;
        }
        function test_advanced_controls_enabled(data) {
            fake.profile_open = data.open;
            fake.worker_busy = data.running !== "";
            fake.running_command = data.running;
            fake.show_advanced_pricing = true;
            fake.policy_enter_rig_ids = true;
            fake.policy_bounds_differ = true;
            const page = make();
            const form = part(page, "policy form");
            const field = (name) => findChild(findChild(form, name), "field");
            const scoped = {
                "rig ids": findChild(part(form, "numeric rig ids"), "field"),
                "all eligible rigs": findChild(form, "all eligible rigs"),
            };
            const unscoped = {
                "chip BTC": findChild(form, "chip BTC"),
                "strategy Fast": findChild(form, "strategy Fast"),
                "minimum usd": field("minimum usd"),
                "maximum change": field("maximum change"),
                "cooldown": field("cooldown"),
                "maximum rental": field("maximum rental"),
                "daily cap": findChild(form, "daily cap"),
                "apply bounds to all": findChild(part(form, "bounds differ"), "apply bounds to all"),
            };
            const saving = data.running === "save-policy";
            for (const name in scoped) compare(scoped[name].enabled, data.open && !saving, name);
            for (const name in unscoped) compare(unscoped[name].enabled, !saving, name);
            compare(findChild(findChild(part(page, "economics panel"), "economics_power_watts"), "field").enabled,
                    data.running !== "save-economics", "power watts");
            verify(findChild(form, "numeric rig ids toggle").enabled, "a disclosure is never held back");
        }

        function test_policy_edits_mark_the_form() {
            fake.show_advanced_pricing = true;
            const form = part(make(), "policy form");
            const change = findChild(findChild(form, "maximum change"), "field");
            type_into(change, Qt.Key_5);
            compare(fake.policy_max_change_percent, "25");
            verify(fake.rig_selection_changed);
            verify(!fake.policy_bounds_edited, "not a bound");
            const minimum = findChild(findChild(form, "minimum usd"), "field");
            compare(minimum.accessible_label, "Minimum USD per listing day");
            type_into(minimum, Qt.Key_1);
            compare(fake.policy_min_usd_day, "0.51");
            verify(fake.policy_bounds_edited);
        }

        function test_policy_daily_cap_data() {
            return [
                { tag: "off", on: false, word: "Off",
                  help: "Daily cap Off allows continuous repricing within the saved USD/day minimum, maximum, per-change limit, cooldown and every signed safety guard." },
                { tag: "on", on: true, word: "On",
                  help: "The daily cap limits Brackenway's combined price movement over a rolling 24 hours." },
            ];
        }
        function test_policy_daily_cap(data) {
            fake.show_advanced_pricing = true;
            fake.policy_daily_cap_on = data.on;
            const form = part(make(), "policy form");
            compare(findChild(form, "daily cap label").text, "Rolling 24h cap \u00b7 " + data.word);
            const sw = findChild(form, "daily cap");
            compare(sw.text, "Daily cap " + data.word);
            compare(sw.Accessible.name, "Brackenway rolling daily price movement cap " + data.word);
            compare(findChild(form, "daily movement").enabled, data.on);
            compare(findChild(form, "daily cap help").text, data.help);
            compare(findChild(form, "daily cap help").Accessible.name, "Daily cap help. " + data.word);
            sw.toggle();
            compare(fake.policy_daily_cap_on, !data.on);
            verify(fake.rig_selection_changed);
        }

        function test_policy_sections() {
            fake.show_advanced_pricing = true;
            const form = part(make(), "policy form");
            compare(part(form, "saved policy summary"), null);
            compare(part(form, "numeric rig ids"), null);
            compare(part(form, "bounds differ"), null);
            fake.policy_summary_text = "No USD/day pricing policy is saved.";
            compare(part(form, "saved policy summary").text, "No USD/day pricing policy is saved.");
            const numeric = findChild(form, "numeric rig ids toggle");
            compare(numeric.text, "Advanced: enter numeric rig IDs");
            numeric.activate();
            verify(fake.policy_enter_rig_ids);
            verify(!fake.rig_selection_changed, "showing the entry is no edit");
            compare(numeric.text, "Hide advanced numeric rig IDs");
            compare(findChild(part(form, "numeric rig ids"), "field").accessible_label, "Advanced pricing rig IDs");
            fake.policy_bounds_differ = true;
            const notice = part(form, "bounds differ");
            const applyAll = findChild(notice, "apply bounds to all");
            applyAll.toggle();
            verify(fake.policy_bounds_edited);
            verify(fake.rig_selection_changed);
            applyAll.toggle();
            verify(!fake.policy_bounds_edited);
        }

        function test_rig_cards_raise_single_and_show_the_window() {
            fake.show_advanced_pricing = true;
            fake.chosen_rig_rows = rigRows;
            rigRows.append({ rig_id: "7", selected: false, eligible: true });
            fake.chosen_rig_labels = texts(["Alpha \u00b7 Rig 7 \u00b7 Not selected"]);
            fake.chosen_rig_pricing = texts(["Auto pricing: Off"]);
            const form = part(make(), "policy form");
            const sw = findChild(form, "rig choice 7");
            compare(sw.text, "Alpha \u00b7 Rig 7 \u00b7 Not selected");
            compare(findChild(form, "rig status").text, "Auto pricing: Off");
            sw.toggle();
            compare(fake.calls, [{ name: "rig_selection_action", args: ["single", "7", true] }]);
            verify(!sw.checked, "the row did not change, so neither does the switch");
            rigRows.setProperty(0, "selected", true);
            verify(sw.checked);
            fake.profile_open = false;
            verify(!sw.enabled);
        }

        // --- the guided flow ---

        function flow_of(page) { return part(page, "guided flow"); }

        function test_flow_lines() {
            fake.rig_choice_active = true;
            const flow = flow_of(make());
            compare(findChild(flow, "controls line").text,
                    "Chosen controls: Balanced \u00b7 $0.5\u2013$2 USD/listing day \u00b7 2% per Apply \u00b7 daily cap Off \u00b7 3\u201324 hours. Turning On saves this intent locally; fresh authority is checked before any price write.");
            fake.policy_daily_cap_on = true;
            fake.policy_min_usd_day = "";
            verify(findChild(flow, "controls line").text.indexOf("$\u2013$2 USD/listing day") > 0);
            verify(findChild(flow, "controls line").text.indexOf("daily cap 10% \u00b7") > 0);
            fake.policy_daily_movement_percent = "";
            verify(findChild(flow, "controls line").text.indexOf("daily cap % \u00b7") > 0);
            const coins = findChild(flow, "coins line");
            compare(coins.text, "Coins: BTC ");
            fake.policy_currency_btc = false;
            compare(coins.text, "Coins: ");
            fake.policy_currency_bch = true;
            compare(coins.text, "Coins: BCH");
            fake.policy_currency_btc = fake.policy_currency_ltc = fake.policy_currency_eth = fake.policy_currency_doge = true;
            compare(coins.text, "Coins: BTC LTC ETH DOGE BCH");
            const header = findChild(flow, "flow header");
            compare(header.text, "0 chosen rig(s) \u00b7 0 currently ready for a signed snapshot. Chosen blocked rigs stay visible and block preparation; none are silently omitted.");
            compare(header.color, Qt.color("#e9c984"));
            fake.selection_all_eligible = true;
            compare(header.color, Qt.color("#caf7aa"));
        }

        function test_flow_status_colour_follows_the_account() {
            fake.rig_choice_active = true;
            fake.account_status_text = "Wait for the current local operation to finish.";
            const line = findChild(flow_of(make()), "flow status");
            compare(line.Accessible.name, "Automatic pricing preparation status: Wait for the current local operation to finish.");
            compare(line.color, Qt.color("#e9c984"));
            fake.account_connection_verified = true;
            compare(line.color, Qt.color("#caf7aa"));
        }

        function test_flow_states_data() {
            return [
                { tag: "idle", state: "idle", line: null, turn_on: false },
                { tag: "saving", state: "saving", colour: "#caf7aa", size: 11, turn_on: false,
                  line: "Saving the exact local scope and unchanged limits. No provider price change is sent." },
                { tag: "turning-on", state: "turning-on", colour: "#caf7aa", size: 11, turn_on: false,
                  line: "Saving durable On intent for the exact bounded queue. No provider price change is sent by Turn On." },
                { tag: "blocked", state: "blocked", colour: "#e9c984", size: 11, turn_on: true,
                  line: "Preparation stopped at the shown guard. Resolve it here; Auto remains off and no provider price change was sent." },
                { tag: "cancelled", state: "cancelled", colour: "#e9c984", size: 11, turn_on: true,
                  line: "Preparation cancelled safely. Completed local/read-only evidence and pending journals remain available for reconciliation. Auto was not enabled." },
                { tag: "complete", state: "complete", colour: "#caf7aa", size: 14, turn_on: false,
                  line: "Automatic pricing is enabled for the confirmed saved scope. Each due cycle still rechecks every existing authority, freshness, economic, rate and booked-rental guard." },
                { tag: "scope", state: "scope", colour: "#e9c984", size: 11, turn_on: true, line: "" },
                { tag: "preparing", state: "preparing", colour: "#caf7aa", size: 11, turn_on: false, line: "" },
                { tag: "Blocked is no word", state: "Blocked", line: null, turn_on: false },
            ];
        }
        function test_flow_states(data) {
            fake.rig_choice_active = true;
            fake.pricing_flow_state = data.state;
            const flow = flow_of(make());
            const line = part(flow, "state line");
            compare(line !== null, data.line !== null);
            if (line) {
                if (data.line !== "") compare(line.text, data.line);
                verify(line.text !== "");
                compare(line.color, Qt.color(data.colour));
                compare(line.font.pixelSize, data.size);
            }
            compare(part(flow, "flow turn on") !== null, data.turn_on);
        }

        function test_flow_turn_on_block() {
            fake.rig_choice_active = true;
            fake.pricing_flow_state = "scope";
            const button = part(flow_of(make()), "flow turn on");
            compare(button.text, "Turn On chosen rigs with Balanced");
            verify(!button.enabled, "no rig chosen");
            fake.selected_rig_count = 2;
            verify(button.enabled);
            fake.automatic_strategy = "Premium";
            compare(button.text, "Turn On chosen rigs with Premium");
            button.activate();
            compare(words(), ["turn-on"]);
            fake.worker_busy = true;
            fake.running_command = "preparation";
            verify(!button.enabled);
        }

        function test_flow_cancel_data() {
            const rows = [];
            for (const state of ["idle", "preparing", "scope", "blocked", "cancelled", "saving", "turning-on", "complete"]) {
                for (const busy of [false, true]) {
                    rows.push({ tag: state + (busy ? ", busy" : ""), state: state, busy: busy,
                                enabled: ["saving", "turning-on", "complete"].indexOf(state) < 0 });
                }
            }
            return rows;
        }
        function test_flow_cancel(data) {
            fake.rig_choice_active = true;
            fake.pricing_flow_state = data.state;
            fake.worker_busy = data.busy;
            const cancel = findChild(flow_of(make()), "cancel preparation");
            compare(cancel.enabled, data.enabled);
            cancel.activate();
            compare(words(), data.enabled ? ["cancel"] : []);
        }

        function test_flow_buttons_and_close() {
            fake.rig_choice_active = true;
            const page = make();
            const flow = flow_of(page);
            const choose = findChild(flow, "choose rigs");
            const details = findChild(flow, "details");
            compare(choose.text, "Choose rigs");
            choose.activate();
            verify(fake.show_rig_choices);
            compare(choose.text, "Hide rig choices");
            verify(part(flow, "rig choice block") !== null);
            details.activate();
            verify(fake.show_flow_details);
            compare(details.text, "Hide details");
            findChild(flow, "use every known rig").activate();
            compare(words(), ["start-all"]);
            findChild(flow, "close flow").activate();
            verify(!fake.rig_choice_active);
            verify(!fake.show_rig_choices);
            verify(fake.show_flow_details, "details stay as they were");
            compare(part(page, "guided flow"), null);
            compare(words(), ["start-all"]);
        }

        function test_flow_busy_lines() {
            fake.rig_choice_active = true;
            const flow = flow_of(make());
            compare(part(flow, "progress line"), null);
            compare(part(flow, "typed progress"), null);
            fake.worker_busy = true;
            // A manual Review or Apply while the flow rests: its progress is
            // the status line's, and nothing moves the page under the pointer.
            fake.pricing_flow_state = "idle";
            compare(part(flow, "progress line"), null);
            fake.pricing_flow_state = "preparing";
            compare(part(flow, "progress line").Accessible.name,
                    "Automatic pricing preparation progress: Working on your local profile\u2026");
            // The flow's disclosures send nothing and stay usable; its own
            // start waits for the preparation that runs.
            fake.running_command = "preparation";
            for (const name of ["choose rigs", "details", "close flow"]) verify(findChild(flow, name).enabled, name);
            verify(!findChild(flow, "use every known rig").enabled);
            fake.preparation_status_text = "preparing \u00b7 1 of 2 rig(s) ready";
            const typed = part(flow, "typed progress");
            compare(typed.color, Qt.color("#caf7aa"));
            fake.pricing_flow_state = "blocked";
            compare(part(flow, "typed progress"), typed, "recoloured in place");
            compare(typed.color, Qt.color("#e9c984"));
        }

        function test_flow_rig_cards() {
            fake.rig_choice_active = true;
            fake.show_rig_choices = true;
            fake.chosen_rig_rows = rigRows;
            rigRows.append({ rig_id: "7", selected: true, eligible: false });
            rigRows.append({ rig_id: "8", selected: false, eligible: true });
            fake.chosen_rig_labels = texts(["Alpha \u00b7 Rig 7 \u00b7 Selected"]);  // none for the second row
            const block = part(flow_of(make()), "rig choice block");
            compare(findChild(block, "rig choice 7").text, "Alpha \u00b7 Rig 7 \u00b7 Selected \u00b7 needs preparation");
            compare(findChild(block, "rig choice 8").text, " \u00b7 ready");
            findChild(block, "rig choice 7").toggle();
            compare(fake.calls, [{ name: "rig_selection_action", args: ["single", "7", false] }]);
            verify(findChild(block, "rig choice 7").checked);
            compare(part(block, "owner status heading"), null);
        }

        // The form's cards change the saved scope and need the open profile;
        // the flow's cards only choose rigs and stop only for a command in flight.
        function test_rig_card_switch_enabled_data() {
            const rows = [];
            for (const host of ["flow", "form"]) {
                for (const open of [false, true]) {
                    // Off while the chosen rigs are being prepared, whatever else runs.
                    for (const running of ["", "preparation", "review"]) {
                        rows.push({ tag: host + (open ? " open" : " closed") + ", running '" + running + "'", host: host,
                                    open: open, running: running,
                                    enabled: running !== "preparation" && (open || host === "flow") });
                    }
                }
            }
            return rows;
        }
        function test_rig_card_switch_enabled(data) {
            fake.profile_open = data.open;
            fake.worker_busy = data.running !== "";
            fake.running_command = data.running;
            fake.rig_choice_active = true;
            fake.show_rig_choices = true;
            fake.show_advanced_pricing = true;
            fake.chosen_rig_rows = rigRows;
            rigRows.append({ rig_id: "7", selected: false, eligible: true });
            const page = make();
            const host = data.host === "flow" ? part(flow_of(page), "rig choice block") : part(page, "policy form");
            const sw = findChild(host, "rig choice 7");
            compare(sw.enabled, data.enabled);
            sw.toggle();
            compare(fake.calls, data.enabled ? [{ name: "rig_selection_action", args: ["single", "7", true] }] : []);
        }

        function test_flow_strip_holds_fifty_cards() {
            fake.rig_choice_active = true;
            fake.show_rig_choices = true;
            for (let i = 0; i < 50; ++i) rigRows.append({ rig_id: String(100 + i), selected: false, eligible: true });
            fake.chosen_rig_rows = rigRows;
            const strip = findChild(part(flow_of(make()), "rig choice block"), "rig strip");
            compare(strip.contentWidth, 13908);
            compare(strip.contentX, 0);
        }

        function steps_of(page) { return part(flow_of(page), "steps block"); }

        function test_steps_controller_rows_data() {
            return [
                { tag: "both", acquire: true, renew: true, ready: true, running: "", live: ["acquire", "renew"] },
                { tag: "acquire only", acquire: true, renew: false, ready: true, running: "", live: ["acquire"] },
                { tag: "its lease change in flight", acquire: true, renew: true, ready: true, running: "rig-control 7",
                  live: [] },
                { tag: "another rig's lease change in flight", acquire: true, renew: true, ready: true,
                  running: "rig-control 70", live: ["acquire", "renew"] },
                { tag: "no profile", acquire: true, renew: true, ready: false, running: "", live: [] },
            ];
        }
        function test_steps_controller_rows(data) {
            fake.rig_choice_active = true;
            fake.show_flow_details = true;
            fake.profile_open = data.ready;
            fake.worker_busy = data.running !== "";
            fake.running_command = data.running;
            fake.rig_control_rows = controllerRows;
            controllerRows.append({ controller_generation: "42", rig_id: "7", status: "Ready for control",
                                    can_acquire: data.acquire, can_renew: data.renew, can_stop: false });
            const steps = steps_of(make());
            compare(part(steps, "no controller rows"), null);
            const row = findChild(steps, "controller row");
            compare(findChild(row, "control rig").text, "Control rig 7");
            compare(findChild(row, "renew rig").text, "Renew rig 7");
            findChild(row, "control rig").activate();
            findChild(row, "renew rig").activate();
            compare(fake.calls, data.live.map((w) => ({ name: "rig_control_action", args: [w, "7", "42"] })));
        }

        function test_steps_pending_requests_need_the_same_account_data() {
            return [
                { tag: "no current account", row: "", current: "", enabled: false,
                  reason: "Sign in to check this request; only the account session it was sent for can check it." },
                { tag: "another account", row: "A1", current: "A2", enabled: false,
                  reason: "This request was sent for another account session; sign in with that account to check it." },
                { tag: "same account", row: "A1", current: "A1", enabled: true, reason: "" },
            ];
        }
        function test_steps_pending_requests_need_the_same_account(data) {
            fake.rig_choice_active = true;
            fake.show_flow_details = true;
            fake.current_account_id = data.current;
            fake.controller_operation_rows = pendingRows;
            pendingRows.append({ rig_id: "7", request_id: "r9", account_id: data.row });
            const block = part(steps_of(make()), "pending requests");
            const button = findChild(block, "check pending");
            compare(button.text, "Check pending rig 7");
            compare(button.enabled, data.enabled);
            // A disabled check says why, on screen and to assistive technology.
            const reason = findChild(block, "pending account reason");
            compare(reason.active, data.reason !== "");
            if (data.reason !== "") compare(reason.item.text, data.reason);
            compare(button.Accessible.description, data.reason);
            button.activate();
            compare(fake.calls, data.enabled ? [{ name: "check_pending_request", args: ["7", "r9"] }] : []);
        }

        function test_steps_refresh_snapshot_data() {
            const all = { ready: true, credentials: true, running: "", refresh: true, eligible: true };
            const rows = [{ tag: "all hold", values: all, enabled: true },
                          { tag: "another command in flight", values: Object.assign({}, all, { running: "review" }),
                            enabled: true }];
            const flips = { ready: false, credentials: false, running: "refresh-observation", refresh: false,
                            eligible: false };
            for (const key in flips) {
                const values = Object.assign({}, all);
                values[key] = flips[key];
                rows.push({ tag: key + " fails", values: values, enabled: false });
            }
            return rows;
        }
        function test_steps_refresh_snapshot(data) {
            fake.rig_choice_active = true;
            fake.show_flow_details = true;
            fake.profile_open = data.values.ready;
            fake.credentials_saved = data.values.credentials;
            fake.worker_busy = data.values.running !== "";
            fake.running_command = data.values.running;
            fake.observation_refresh_ready = data.values.refresh;
            fake.selection_all_eligible = data.values.eligible;
            const button = findChild(steps_of(make()), "refresh snapshot");
            compare(button.enabled, data.enabled);
            button.activate();
            compare(words(), data.enabled ? ["refresh-observation"] : []);
        }

        function test_steps_check_earlier_read() {
            fake.rig_choice_active = true;
            fake.show_flow_details = true;
            const steps = steps_of(make());
            compare(part(steps, "check snapshot read"), null);
            fake.observation_pending = true;
            const button = part(steps, "check snapshot read");
            compare(button.text, "Check earlier snapshot read");
            button.activate();
            compare(words(), ["reconcile-observation"]);
        }

        function test_steps_confirmation_data() {
            return [
                { tag: "not awaited", awaited: false, page_panel: false, shown: false },
                { tag: "awaited", awaited: true, page_panel: false, shown: true },
                { tag: "the page panel has it", awaited: true, page_panel: true, shown: false },
            ];
        }
        function test_steps_confirmation(data) {
            fake.rig_choice_active = true;
            fake.show_flow_details = true;
            fake.rig_confirmation_awaited = data.awaited;
            fake.preparation_awaits_names = data.page_panel;
            const confirmation = part(steps_of(make()), "rig confirmation");
            compare(confirmation !== null, data.shown);
            if (!confirmation) return;
            const confirm = findChild(confirmation, "confirm rigs");
            verify(!confirm.enabled);
            findChild(confirmation, "consent switch").toggle();
            verify(fake.rig_consent_confirmed, "the one shared consent flag");
            confirm.activate();
            findChild(confirmation, "cancel rigs").activate();
            compare(words(), ["confirm-rigs", "cancel-rigs"]);
        }

        // The consent a manual Review's refresh asks for comes beside that
        // refresh, in view, and the refresh stays under the pointer while the
        // guided flow opens above it and the card is laid out.
        function test_consent_asked_by_the_review_refresh_comes_beside_it() {
            fake.show_advanced_pricing = true;
            fake.review_refresh_text = "Refresh rig 7: signed listing, provider proof and controller";
            const page = make();
            waitForRendering(page);
            page.contentY = Math.max(page.contentHeight - page.height, 0);
            waitForRendering(page);
            const slot = findChild(page, "refresh review authority");
            const button = slot.item;
            verify(button.enabled);
            const at = () => button.mapToItem(page, 0, 0).y;
            const pressed_at = at();
            verify(pressed_at > 0 && pressed_at + button.height <= page.height, "pressed in view");
            mouseClick(button);
            compare(words(), ["refresh-review"]);
            // What the workspace writes for the press, then the names step.
            fake.rig_choice_active = true;
            fake.pricing_flow_state = "refreshing";
            wait(100);
            fake.preparation_awaits_names = true;
            wait(150);
            fake.guided_evidence_shown = true;
            fake.guided_evidence_lines = "Rig 7 \u00b7 Alpha \u00b7 SHA256";
            wait(150);
            compare(part(page, "consent panel"), null, "not at the top of the page");
            const below = findChild(page, "review consent");
            const above = findChild(page, "review consent above");
            verify(below.active !== above.active);
            const card = below.active ? below : above;
            const top = card.mapToItem(page, 0, 0).y;
            verify(top >= 0 && top + card.height <= page.height, "the card is in view: " + top + ", " + card.height);
            const gap = below.active ? top - (at() + button.height) : at() - (top + card.height);
            verify(gap >= 0 && gap <= 9, "the card is next to the refresh: " + gap);
            fuzzyCompare(at(), pressed_at, 1, "the refresh stayed under the pointer");
            verify(findChild(card.item, "consent switch slot").active);
        }

        function test_scroll_offset_is_kept() {
            fake.show_advanced_pricing = true;
            const page = make();
            tryVerify(() => page.contentHeight > page.height);
            page.contentY = 120;
            compare(fake.pricing_scroll_y, -120);
            const again = make();
            compare(again.contentY, 120);
        }
    }
}
