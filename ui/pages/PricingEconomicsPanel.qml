import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// The owner's costs, saved for one rig at a time: the rig chosen in the
// panel's rig chooser, or the first rig of the policy's rig list until one
// is chosen. The fields show that rig's saved values (choosing a rig loads
// them); saved as typed, checked by the handler, which marks a field that
// breaks its rule.
PricingPanel {
    id: panel
    required property ShellModel shell_model
    required property RigsModel rigs_model
    required property PricingModel pricing_model
    required property PolicyModel policy_model
    // Busy with these economics: their save runs.
    readonly property bool busy: panel.shell_model.running_command === "save-economics"
    // The rig the save goes to, as the handler reads it.
    readonly property string rig: panel.policy_model.economics_rig_id !== "" ? panel.policy_model.economics_rig_id
        : (panel.policy_model.policy_rig_ids.split(/[\s,;]+/).filter((id) => id !== "")[0] || "")

    objectName: "owner economics"
    title: "Advanced owner economics for each rig"

    function edit(name, text) {
        panel.policy_model[name] = text;
        panel.policy_model.economics_edited = true;
        panel.policy_model.rig_selection_changed = true;
        // The owner is mending the form: the last save's mark goes.
        if (panel.policy_model.economics_marked_field) {
            panel.policy_model.economics_marked_field = "";
            panel.policy_model.economics_marked_reason = "";
        }
    }

    PricingRowCount { id: rigRows; model: panel.rigs_model.chosen_rig_rows }

    Loader {
        objectName: "economics rig chooser"
        active: rigRows.count > 0
        visible: active
        Layout.fillWidth: true
        sourceComponent: ColumnLayout {
            spacing: 6
            CardText { text: "Choose the rig these economics are for"; font.pixelSize: 12; color: "#bbd3be" }
            Flow {
                spacing: 8
                Layout.fillWidth: true
                Repeater {
                    model: panel.rigs_model.chosen_rig_rows
                    delegate: ThemedButton {
                        required property var model
                        readonly property string rig_id: model.rig_id ?? ""
                        objectName: "economics rig " + rig_id
                        text: "Rig " + rig_id
                        selected: panel.rig === rig_id
                        accessible_label: "Owner economics for rig " + rig_id + (selected ? ", chosen" : "")
                        enabled: !panel.busy
                        onClicked: {
                            panel.policy_model.economics_rig_id = rig_id;
                            panel.pricing_model.pricing_controls_action("choose-economics-rig");
                        }
                    }
                }
            }
        }
    }
    CardText {
        objectName: "economics saved line"
        visible: text !== ""
        text: panel.policy_model.economics_saved_text
        font.pixelSize: 12
        Layout.fillWidth: true
    }
    CardText {
        text: "Zero electricity or fixed cost is valid. These values are synchronized by signed CAS before Review; credentials remain local."
        font.pixelSize: 11
    }
    GridLayout {
        columns: 2
        columnSpacing: 8
        rowSpacing: 8
        Layout.fillWidth: true
        Repeater {
            model: [
                { name: "economics_power_watts", label: "Power watts", spoken: "Power watts" },
                { name: "economics_electricity_usd_kwh", label: "Electricity USD/kWh",
                  spoken: "Electricity USD per kilowatt hour" },
                { name: "economics_fixed_usd_day", label: "Fixed USD/day", spoken: "Fixed USD per day" },
                { name: "economics_min_net_usd_day", label: "Minimum net USD/day", spoken: "Minimum net USD per day" },
                { name: "economics_fee_fraction", label: "Fee fraction", spoken: "Fee fraction" },
                { name: "economics_min_rental_usd", label: "Minimum rental USD", spoken: "Minimum rental USD" },
                { name: "economics_provider_min_btc", label: "Provider minimum BTC", spoken: "Provider minimum BTC" }
            ]
            delegate: PricingLabelledField {
                required property var modelData
                required property int index
                objectName: modelData.name
                // Three rows of two; the seventh field has the row to itself.
                Layout.columnSpan: index === 6 ? 2 : 1
                label: modelData.label
                accessible_label: modelData.spoken
                value: panel.policy_model[modelData.name]
                problem: panel.policy_model.economics_marked_field === modelData.name
                         ? panel.policy_model.economics_marked_reason : ""
                enabled: !panel.busy
                onEdited: (text) => panel.edit(modelData.name, text)
            }
        }
    }
    ThemedButton {
        objectName: "save economics"
        text: panel.rig !== "" ? "Save owner economics for rig " + panel.rig
                               : "Save owner economics (choose a rig first)"
        enabled: panel.policy_model.can_save_economics && !panel.busy && panel.rig !== ""
        Layout.fillWidth: true
        onClicked: panel.pricing_model.pricing_controls_action("save-economics")
    }
}
