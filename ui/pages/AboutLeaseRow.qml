import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// One rig offered for control: its ID and controller state, then Control,
// Renew and Stop of this installation's lease. A click raises
// `rig_control_action` with the row's rig ID and the controller generation
// it was built from, so the worker can refuse an action on a lease that
// changed since. Every button needs a ready profile and no command in
// flight; taking and renewing control also need a verified account
// connection, stopping does not.
ColumnLayout {
    id: row
    required property ShellModel shell_model
    required property AboutModel about_model
    required property var model
    required property int index
    objectName: "lease row"
    spacing: 6

    readonly property string rig_id: row.model.rig_id === undefined ? "" : String(row.model.rig_id)
    readonly property string generation: row.model.controller_generation === undefined
                                         ? "" : String(row.model.controller_generation)
    // Off while this rig's own lease change runs; another press meanwhile is
    // refused by the gate with its sentence.
    readonly property bool can_act: !!row.shell_model.profile_open && row.shell_model.running_command !== "rig-control " + row.rig_id
    readonly property bool verified: !!row.shell_model.account_connection_verified

    BText {
        objectName: "lease title"
        text: "Rig " + row.rig_id + " \u00b7 " + (row.model.status === undefined ? "" : row.model.status)
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        Layout.topMargin: 8
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    RowLayout {
        objectName: "lease buttons"
        spacing: 8
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 8
        Layout.bottomMargin: 16

        ThemedButton {
            objectName: "control rig"
            text: "Control rig " + row.rig_id
            enabled: row.can_act && row.verified && !!row.model.can_acquire
            Layout.fillWidth: true
            onClicked: row.about_model.rig_control_action("acquire", row.rig_id, row.generation)
        }
        ThemedButton {
            objectName: "renew rig"
            text: "Renew rig " + row.rig_id
            enabled: row.can_act && row.verified && !!row.model.can_renew
            Layout.fillWidth: true
            onClicked: row.about_model.rig_control_action("renew", row.rig_id, row.generation)
        }
        ThemedButton {
            objectName: "stop rig"
            text: "Stop rig " + row.rig_id
            enabled: row.can_act && !!row.model.can_stop
            Layout.fillWidth: true
            onClicked: row.about_model.rig_control_action("stop", row.rig_id, row.generation)
        }
    }
}
