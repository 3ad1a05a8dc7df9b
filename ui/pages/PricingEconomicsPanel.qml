import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// The owner's costs for the first rig of the policy's rig list; saved as
// typed, checked by the handler.
PricingPanel {
    id: panel
    required property var m
    readonly property bool busy: panel.m.worker_busy

    objectName: "owner economics"
    title: "Advanced owner economics for the first listed rig"

    function edit(name, text) {
        panel.m[name] = text;
        panel.m.rig_selection_changed = true;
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
                value: panel.m[modelData.name]
                enabled: !panel.busy
                onEdited: (text) => panel.edit(modelData.name, text)
            }
        }
    }
    ThemedButton {
        objectName: "save economics"
        // The economics belong to the first rig of the policy form: named here.
        readonly property string rig: panel.m.policy_rig_ids.split(/[\s,]+/).filter((id) => id !== "")[0] || ""
        text: rig !== "" ? "Save owner economics for rig " + rig : "Save owner economics (enter a rig ID first)"
        enabled: panel.m.can_save_economics && !panel.busy && panel.m.policy_rig_ids !== ""
        Layout.fillWidth: true
        onClicked: panel.m.pricing_controls_action("save-economics")
    }
}
