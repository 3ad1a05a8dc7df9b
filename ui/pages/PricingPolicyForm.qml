import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Brackenway.Ui

// The USD/day pricing policy: scope, currencies, strategy, bounds, caps and
// timing, saved as typed ("save-policy"). The window holds every value;
// each edit by the owner marks the form as edited so that a new snapshot
// does not overwrite it.
PricingPanel {
    id: form
    required property ShellModel shell_model
    required property RigsModel rigs_model
    required property PricingModel pricing_model
    required property PolicyModel policy_model
    // Busy with this form: its save, or the guided Turn On that saves it, runs.
    readonly property bool busy: ["save-policy", "turn-on"].indexOf(form.shell_model.running_command) >= 0
    readonly property bool editable: form.shell_model.profile_open && !form.busy

    objectName: "policy form"
    title: "Advanced USD/day policy controls"

    function edited() { form.policy_model.rig_selection_changed = true; }
    function set_text(name, text) {
        form.policy_model[name] = text;
        form.edited();
        // The owner is mending the form: the last save's mark goes.
        if (form.policy_model.policy_marked_field) {
            form.policy_model.policy_marked_field = "";
            form.policy_model.policy_marked_reason = "";
        }
    }
    function problem_of(field) { return form.policy_model.policy_marked_field === field ? form.policy_model.policy_marked_reason : ""; }

    PricingRowCount { id: rigRows; model: form.rigs_model.chosen_rig_rows }

    CardText {
        objectName: "pricing status"
        text: form.pricing_model.pricing_status_text
        color: Theme.accent
        accessible_label: "Pricing status: " + text
    }
    Loader {
        objectName: "saved policy summary"
        active: form.policy_model.policy_summary_text !== ""
        visible: active
        Layout.fillWidth: true
        sourceComponent: CardText { text: form.policy_model.policy_summary_text; font.pixelSize: 11 }
    }
    CardText { text: "Choose pricing rigs"; font.pixelSize: 12; color: "#bbd3be" }
    Flickable {
        id: rigList
        objectName: "rig choice list"
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Layout.fillWidth: true
        Layout.preferredHeight: 140
        contentWidth: Math.max(width, 16 + 270 * rigRows.count + 8 * Math.max(rigRows.count - 1, 0))
        contentHeight: height
        ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded; implicitHeight: 14 }
        Row {
            x: 8
            y: 8
            spacing: 8
            Repeater {
                model: form.rigs_model.chosen_rig_rows
                delegate: PricingRigCard {
                    required property var model
                    required property int index
                    shell_model: form.shell_model; rigs_model: form.rigs_model
                    rig_id: model.rig_id ?? ""
                    selected: model.selected ?? false
                    row: index
                    height: Math.max(rigList.height - 16, 122)
                }
            }
        }
    }
    ThemedButton {
        objectName: "numeric rig ids toggle"
        text: form.policy_model.policy_enter_rig_ids ? "Hide advanced numeric rig IDs" : "Advanced: enter numeric rig IDs"
        Layout.fillWidth: true
        onClicked: form.policy_model.policy_enter_rig_ids = !form.policy_model.policy_enter_rig_ids
    }
    Loader {
        objectName: "numeric rig ids"
        active: form.policy_model.policy_enter_rig_ids
        visible: active
        Layout.fillWidth: true
        sourceComponent: PricingLabelledField {
            label: "Rig IDs (comma separated)"
            accessible_label: "Advanced pricing rig IDs"
            value: form.policy_model.policy_rig_ids
            enabled: form.editable
            onEdited: (text) => form.set_text("policy_rig_ids", text)
        }
    }
    ToggleSwitch {
        id: allEligible
        objectName: "all eligible rigs"
        text: "Use all currently eligible controlled rigs as policy scope"
        checked: form.policy_model.policy_all_eligible_rigs
        enabled: form.editable
        onToggled: (value) => {
            form.policy_model.policy_all_eligible_rigs = value;
            form.edited();
            allEligible.checked = Qt.binding(() => form.policy_model.policy_all_eligible_rigs);
        }
    }
    CardText {
        text: "Daily price bounds (USD) apply to your selected rigs and coins. Fiat estimates show the equivalent in your chosen display currency."
        font.pixelSize: 11
    }
    CardText {
        text: "Select at least one pricing currency. Unchecked currencies are deliberately removed when you save."
        font.pixelSize: 11
        color: "#bbd3be"
    }
    PricingChipRow { shell_model: form.shell_model; policy_model: form.policy_model }
    RowLayout {
        objectName: "strategy choices"
        spacing: 7
        Layout.fillWidth: true
        Repeater {
            model: ["Fast", "Balanced", "Premium"]
            delegate: ThemedButton {
                required property string modelData
                objectName: "strategy " + modelData
                text: modelData
                selected: form.policy_model.automatic_strategy === modelData
                checkable: true
                enabled: !form.busy
                Layout.fillWidth: true
                onClicked: {
                    form.policy_model.automatic_strategy = modelData;
                    form.edited();
                }
            }
        }
    }
    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        PricingLabelledField {
            objectName: "minimum usd"
            problem: form.problem_of("minimum usd")
            label: "Minimum USD/day"
            accessible_label: "Minimum USD per listing day"
            value: form.policy_model.policy_min_usd_day
            enabled: !form.busy
            onEdited: (text) => { form.policy_model.policy_bounds_edited = true; form.policy_model.policy_bound_typed = "minimum usd"; form.set_text("policy_min_usd_day", text); }
        }
        PricingLabelledField {
            objectName: "maximum usd"
            problem: form.problem_of("maximum usd")
            label: "Maximum USD/day"
            accessible_label: "Maximum USD per listing day"
            value: form.policy_model.policy_max_usd_day
            enabled: !form.busy
            onEdited: (text) => { form.policy_model.policy_bounds_edited = true; form.policy_model.policy_bound_typed = "maximum usd"; form.set_text("policy_max_usd_day", text); }
        }
    }
    Loader {
        objectName: "bounds differ"
        active: form.policy_model.policy_bounds_differ
        visible: active
        Layout.fillWidth: true
        sourceComponent: ColumnLayout {
            spacing: 8
            CardText {
                text: "Saved rig/currency bounds differ. Existing selected pairs keep their exact saved values unless you edit a USD/day bound or explicitly choose to apply the displayed bounds to every selected pair. Newly selected pairs use the displayed values."
                font.pixelSize: 11
                color: Theme.noteText
            }
            ToggleSwitch {
                id: applyAll
                objectName: "apply bounds to all"
                text: "Apply the displayed USD/day bounds to every selected rig and currency"
                checked: form.policy_model.policy_bounds_edited
                enabled: !form.busy
                onToggled: (value) => {
                    form.policy_model.policy_bounds_edited = value;
                    form.edited();
                    applyAll.checked = Qt.binding(() => form.policy_model.policy_bounds_edited);
                }
            }
        }
    }
    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        PricingLabelledField {
            objectName: "maximum change"
            problem: form.problem_of("maximum change")
            label: "Maximum change per Apply (%)"
            accessible_label: "Maximum price change percent"
            value: form.policy_model.policy_max_change_percent
            enabled: !form.busy
            onEdited: (text) => form.set_text("policy_max_change_percent", text)
        }
        ColumnLayout {
            spacing: 4
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            readonly property string state_word: form.policy_model.policy_daily_cap_on ? "On" : "Off"
            BText {
                objectName: "daily cap label"
                text: "Rolling 24h cap \u00b7 " + parent.state_word
                font.pixelSize: 11
                color: "#bbd3be"
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            ToggleSwitch {
                id: dailyCap
                objectName: "daily cap"
                text: "Daily cap " + parent.state_word
                checked: form.policy_model.policy_daily_cap_on
                enabled: !form.busy
                Accessible.name: "Brackenway rolling daily price movement cap " + parent.state_word
                onToggled: (value) => {
                    form.policy_model.policy_daily_cap_on = value;
                    form.edited();
                    dailyCap.checked = Qt.binding(() => form.policy_model.policy_daily_cap_on);
                }
            }
            TextField {
                objectName: "daily movement"
                text: form.policy_model.policy_daily_movement_percent
                marked: form.problem_of("daily movement") !== ""
                enabled: !form.busy && form.policy_model.policy_daily_cap_on
                accessible_label: "Rolling daily movement percent when daily cap is On"
                Layout.fillWidth: true
                Layout.minimumWidth: 180
                Layout.minimumHeight: 40
                Layout.preferredHeight: 42
                onEdited: (typed) => {
                    form.set_text("policy_daily_movement_percent", typed);
                    text = Qt.binding(() => form.policy_model.policy_daily_movement_percent);
                }
            }
        }
    }
    CardText {
        objectName: "daily cap help"
        text: form.policy_model.policy_daily_cap_on
              ? "The daily cap limits Brackenway's combined price movement over a rolling 24 hours."
              : "Daily cap Off allows continuous repricing within the saved USD/day minimum, maximum, per-change limit, cooldown and every signed safety guard."
        font.pixelSize: 11
        accessible_label: "Daily cap help. " + (form.policy_model.policy_daily_cap_on ? "On" : "Off")
    }
    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        PricingLabelledField {
            objectName: "cooldown"
            problem: form.problem_of("cooldown")
            label: "Cooldown seconds"
            value: form.policy_model.policy_cooldown_seconds
            enabled: !form.busy
            onEdited: (text) => form.set_text("policy_cooldown_seconds", text)
        }
        PricingLabelledField {
            objectName: "cadence"
            problem: form.problem_of("cadence")
            label: "Auto cadence seconds"
            accessible_label: "Automatic pricing cadence seconds"
            value: form.policy_model.policy_cadence_seconds
            enabled: !form.busy
            onEdited: (text) => form.set_text("policy_cadence_seconds", text)
        }
    }
    // What a cadence costs: every automatic visit stores its Review's two
    // pricing exchanges even when it holds, and an Apply about five more.
    CardText {
        readonly property real cadence: /^[0-9]+$/.test(form.policy_model.policy_cadence_seconds)
                                        ? Number(form.policy_model.policy_cadence_seconds) : 0
        readonly property real held_per_day: cadence > 0 ? 2 * Math.ceil(86400 / cadence) : 0
        function lasting(hours) {
            if (hours >= 48) return (hours / 24).toFixed(1) + " days";
            if (hours >= 1) return hours.toFixed(1) + " hours";
            const minutes = Math.floor(hours * 60);
            return minutes >= 2 ? minutes + " minutes" : "less than two minutes";
        }
        objectName: "cadence cost"
        visible: cadence > 0
        text: cadence > 0
              ? "Each automatic visit stores 2 pricing exchanges even when it holds, and about 7 when it changes the price: "
                + held_per_day.toLocaleString(Qt.locale("en_US"), "f", 0) + " to "
                + (held_per_day * 3.5).toLocaleString(Qt.locale("en_US"), "f", 0)
                + " a day for each rig and currency at this cadence. The "
                + form.pricing_model.pricing_rows_left.toLocaleString(Qt.locale("en_US"), "f", 0)
                + " exchanges this profile can still store last at most "
                + lasting(24 * form.pricing_model.pricing_rows_left / held_per_day) + " for one rig and currency, "
                + lasting(24 * form.pricing_model.pricing_rows_left / (10 * held_per_day)) + " for ten."
              : ""
        font.pixelSize: 11
        accessible_label: "Cadence cost. " + text
    }
    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        PricingLabelledField {
            objectName: "minimum rental"
            problem: form.problem_of("minimum rental")
            label: "Minimum rental hours (3+)"
            accessible_label: "Minimum rental hours"
            value: form.policy_model.policy_min_rental_hours
            enabled: !form.busy
            onEdited: (text) => form.set_text("policy_min_rental_hours", text)
        }
        PricingLabelledField {
            objectName: "maximum rental"
            problem: form.problem_of("maximum rental")
            label: "Maximum rental hours"
            value: form.policy_model.policy_max_rental_hours
            enabled: !form.busy
            onEdited: (text) => form.set_text("policy_max_rental_hours", text)
        }
    }
    ThemedButton {
        objectName: "save policy"
        text: "Save USD/day policy"
        primary: true
        enabled: form.policy_model.can_save_policy && !form.busy && form.policy_model.policy_rig_ids !== ""
        Layout.fillWidth: true
        onClicked: form.pricing_model.pricing_controls_action("save-policy")
    }
}
