import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// The guided preparation flow inside the automatic-pricing card: which
// rigs are chosen and ready, the controls Turn On will save, where the
// preparation stands, and the way on (Turn On) or out (Cancel, Close).
ColumnLayout {
    id: flow
    required property ShellModel shell_model
    required property RigsModel rigs_model
    required property PricingModel pricing_model
    required property PolicyModel policy_model
    required property PreparationModel preparation_model
    required property HistoryModel history_model
    required property AboutModel about_model
    // Busy with the flow's own step: a preparation, save or turn-on runs.
    readonly property bool busy: ["preparation", "save-policy", "turn-on"].indexOf(flow.shell_model.running_command) >= 0
    readonly property string state_word: flow.preparation_model.pricing_flow_state
    // Cancel stays available while a command runs, but not once a save or
    // Turn On is under way or done: its outcome would be misreported.
    readonly property bool can_cancel: ["saving", "turning-on", "complete"].indexOf(flow.state_word) < 0

    objectName: "guided flow"
    spacing: 8

    // "Chosen controls: ..." as Turn On will save them; empty values leave
    // their neighbours joined.
    function controls_line() {
        const m = flow.policy_model;
        return "Chosen controls: " + m.automatic_strategy + " \u00b7 $" + m.policy_min_usd_day + "\u2013$"
             + m.policy_max_usd_day + " USD/listing day \u00b7 " + m.policy_max_change_percent
             + "% per Apply \u00b7 daily cap " + (m.policy_daily_cap_on ? m.policy_daily_movement_percent + "%" : "Off")
             + " \u00b7 " + m.policy_min_rental_hours + "\u2013" + m.policy_max_rental_hours
             + " hours. Turning On saves this intent locally; fresh authority is checked before any price write.";
    }
    function coins_line() {
        const m = flow.policy_model;
        return "Coins: " + (m.policy_currency_btc ? "BTC " : "") + (m.policy_currency_ltc ? "LTC " : "")
             + (m.policy_currency_eth ? "ETH " : "") + (m.policy_currency_doge ? "DOGE " : "")
             + (m.policy_currency_bch ? "BCH" : "");
    }

    readonly property var state_lines: ({
        "preparing": "Preparing the chosen rigs: renewing this computer's controls, reconciling interrupted reads and fetching one exact signed snapshot. Provider pacing retries automatically.",
        "refreshing": "Refreshing the saved policy rigs' signed listing, provider proof and controller for a manual Review and Apply: confirm their signed names when they are shown. Nothing is priced and Auto stays off.",
        "scope": "The chosen scope changed. Choosing Turn On saves these controls locally; fresh signed snapshots are gathered only when a due target is checked.",
        "saving": "Saving the exact local scope and unchanged limits. No provider price change is sent.",
        "turning-on": "Saving durable On intent for the exact bounded queue. No provider price change is sent by Turn On.",
        "blocked": "Preparation stopped at the shown guard. Resolve it here; Auto remains off and no provider price change was sent.",
        "cancelled": "Preparation cancelled safely. Completed local/read-only evidence and pending journals remain available for reconciliation. Auto was not enabled.",
        "complete": "Automatic pricing is enabled for the confirmed saved scope. Each due cycle still rechecks every existing authority, freshness, economic, rate and booked-rental guard."
    })
    readonly property var good_states: ["preparing", "refreshing", "saving", "turning-on", "complete"]

    PricingFlowLine {
        objectName: "flow header"
        text: flow.rigs_model.selected_rig_count + " chosen rig(s) \u00b7 " + flow.rigs_model.chosen_ready_rig_count
              + " currently ready for a signed snapshot. Chosen blocked rigs stay visible and block preparation; none are silently omitted."
        font.pixelSize: 13
        font.weight: 700
        color: flow.rigs_model.selection_all_eligible ? Theme.accent : Theme.noteText
    }
    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        ThemedButton {
            objectName: "choose rigs"
            text: flow.preparation_model.show_rig_choices ? "Hide rig choices" : "Choose rigs"
            Layout.fillWidth: true
            onClicked: flow.preparation_model.show_rig_choices = !flow.preparation_model.show_rig_choices
        }
        ThemedButton {
            objectName: "use every known rig"
            text: "Use every known rig"
            enabled: !flow.busy
            Layout.fillWidth: true
            onClicked: flow.pricing_model.automatic_pricing_action("start-all")
        }
        ThemedButton {
            objectName: "details"
            text: flow.preparation_model.show_flow_details ? "Hide details" : "Details / recovery"
            Layout.fillWidth: true
            onClicked: flow.preparation_model.show_flow_details = !flow.preparation_model.show_flow_details
        }
    }
    Loader {
        objectName: "rig choice block"
        active: flow.preparation_model.show_rig_choices
        visible: active
        Layout.fillWidth: true
        sourceComponent: PricingFlowRigChoice { shell_model: flow.shell_model; rigs_model: flow.rigs_model }
    }
    Loader {
        objectName: "steps block"
        active: flow.preparation_model.show_flow_details
        visible: active
        Layout.fillWidth: true
        sourceComponent: PricingFlowSteps {
            shell_model: flow.shell_model
            rigs_model: flow.rigs_model
            preparation_model: flow.preparation_model
            history_model: flow.history_model
            about_model: flow.about_model
        }
    }
    PricingFlowLine {
        objectName: "flow status"
        text: flow.preparation_model.account_status_text
        // Refusals arrive here too: green only while the account is verified.
        color: flow.shell_model.account_connection_verified ? Theme.accent : Theme.noteText
        accessible_prefix: "Automatic pricing preparation status: "
    }
    Loader {
        objectName: "typed progress"
        active: flow.preparation_model.preparation_status_text !== ""
        visible: active
        Layout.fillWidth: true
        sourceComponent: PricingFlowLine {
            text: flow.preparation_model.preparation_status_text
            color: flow.state_word === "blocked" ? Theme.noteText : Theme.accent
            accessible_prefix: "Automatic pricing typed progress: "
        }
    }
    PricingFlowLine { objectName: "controls line"; text: flow.controls_line(); color: Theme.mutedText }
    PricingFlowLine { objectName: "coins line"; text: flow.coins_line(); color: Theme.mutedText }
    Loader {
        objectName: "state line"
        active: flow.state_lines[flow.state_word] !== undefined
        visible: active
        Layout.fillWidth: true
        sourceComponent: PricingFlowLine {
            text: flow.state_lines[flow.state_word] ?? ""
            font.pixelSize: flow.state_word === "complete" ? 14 : 11
            color: flow.good_states.indexOf(flow.state_word) >= 0 ? Theme.accent : Theme.noteText
        }
    }
    // The preparation's own progress only: a manual Review or Apply while
    // the flow rests says its progress on the status line, and a line
    // appearing here would move the page under the pointer that pressed it.
    Loader {
        objectName: "progress line"
        active: flow.shell_model.worker_busy && ["idle", "scope", "blocked", "cancelled"].indexOf(flow.state_word) < 0
        visible: active
        Layout.fillWidth: true
        sourceComponent: PricingFlowLine {
            text: flow.shell_model.progress_text
            font.pixelSize: 14
            color: Theme.accent
            accessible_prefix: "Automatic pricing preparation progress: "
        }
    }
    Loader {
        objectName: "flow turn on"
        active: ["scope", "blocked", "cancelled"].indexOf(flow.state_word) >= 0
        visible: active
        Layout.fillWidth: true
        sourceComponent: ThemedButton {
            text: "Turn On chosen rigs with " + flow.policy_model.automatic_strategy
            primary: true
            enabled: flow.rigs_model.selected_rig_count > 0 && !flow.busy && !flow.shell_model.sign_in_needed
            onClicked: flow.pricing_model.automatic_pricing_action("turn-on")
        }
    }
    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        ThemedButton {
            objectName: "cancel preparation"
            text: "Cancel preparation"
            enabled: flow.can_cancel
            Layout.fillWidth: true
            onClicked: flow.pricing_model.automatic_pricing_action("cancel")
        }
        ThemedButton {
            objectName: "close flow"
            text: "Close guided flow"
            Layout.fillWidth: true
            onClicked: {
                flow.preparation_model.rig_choice_active = false;
                flow.preparation_model.show_rig_choices = false;
            }
        }
    }
}
