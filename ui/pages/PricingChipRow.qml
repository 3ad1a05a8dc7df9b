import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// The five pricing currencies as checkable chips, in the pricing order
// (BTC, LTC, ETH first row; DOGE, BCH below). A click flips the window's
// flag for that currency and marks the form as edited; nothing is sent.
GridLayout {
    id: chips
    required property ShellModel shell_model
    required property PolicyModel policy_model
    columns: 3
    columnSpacing: 7
    rowSpacing: 7
    Layout.fillWidth: true

    Repeater {
        model: ["BTC", "LTC", "ETH", "DOGE", "BCH"]
        delegate: ThemedButton {
            required property string modelData
            readonly property string flag: "policy_currency_" + modelData.toLowerCase()
            readonly property bool on: chips.policy_model[flag]
            objectName: "chip " + modelData
            text: modelData + " \u00b7 " + (on ? "On" : "Off")
            accessible_label: modelData + (on ? " selected" : " not selected")
            selected: on
            enabled: ["save-policy", "turn-on"].indexOf(chips.shell_model.running_command) < 0
            Layout.fillWidth: true
            onClicked: {
                chips.policy_model[flag] = !on;
                chips.policy_model.rig_selection_changed = true;
            }
        }
    }
}
