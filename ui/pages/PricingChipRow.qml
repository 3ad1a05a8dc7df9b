import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// The five pricing currencies as checkable chips, in the pricing order
// (BTC, LTC, ETH first row; DOGE, BCH below). A click flips the window's
// flag for that currency and marks the form as edited; nothing is sent.
GridLayout {
    id: chips
    required property var m
    columns: 3
    columnSpacing: 7
    rowSpacing: 7
    Layout.fillWidth: true

    Repeater {
        model: ["BTC", "LTC", "ETH", "DOGE", "BCH"]
        delegate: ThemedButton {
            required property string modelData
            readonly property string flag: "policy_currency_" + modelData.toLowerCase()
            readonly property bool on: chips.m[flag]
            objectName: "chip " + modelData
            text: modelData + " \u00b7 " + (on ? "On" : "Off")
            accessible_label: modelData + (on ? " selected" : " not selected")
            selected: on
            enabled: !chips.m.worker_busy
            Layout.fillWidth: true
            onClicked: {
                chips.m[flag] = !on;
                chips.m.rig_selection_changed = true;
            }
        }
    }
}
