import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Brackenway.Ui

// Rig control: which verified rigs this installation controls. The last
// controller outcome shows above the list while there is one; the list of
// lease rows keeps a fixed height and scrolls on its own. The section only
// shows window properties; its rows raise `rig_control_action`.
AboutSection {
    id: section
    required property ShellModel shell_model
    required property AboutModel about_model
    heading: "Rig control"
    padding: 16
    spacing: 8
    offset_y: section.about_model.rig_control_scroll_y
    onScrolled: (offset) => { section.about_model.rig_control_scroll_y = offset; }

    ColumnLayout {
        objectName: "rig control column"
        spacing: 10
        Layout.fillWidth: true

        BText {
            objectName: "rig control intro"
            text: "Choose which verified rigs this app controls. Control leases do not enable automatic pricing."
            color: Theme.mutedText
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
            Layout.margins: 8
            Layout.bottomMargin: 0
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Loader {
            objectName: "rig control status slot"
            active: section.about_model.rig_control_status !== ""
            visible: active
            Layout.fillWidth: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            sourceComponent: AboutRigControlStatusLine { text: section.about_model.rig_control_status }
        }
        Flickable {
            id: leaseList
            objectName: "lease list"
            Layout.fillWidth: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            Layout.minimumWidth: 50
            Layout.minimumHeight: 260
            Layout.maximumHeight: 260
            Layout.preferredHeight: 260
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            // A row needs its three buttons' 72 with their gaps and insets (264), plus 8 on each side.
            contentWidth: Math.max(leaseList.width, 280)
            contentHeight: Math.max(260, leaseRows.implicitHeight + 16)
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded; implicitWidth: 14 }
            ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded; implicitHeight: 14 }

            ColumnLayout {
                id: leaseRows
                x: 8
                y: 8
                width: leaseList.contentWidth - 16
                spacing: 14
                Repeater {
                    model: section.about_model.rig_control_rows
                    delegate: AboutLeaseRow {
                        shell_model: section.shell_model; about_model: section.about_model
                        Layout.fillWidth: true
                    }
                }
            }
        }
        BText {
            objectName: "rig control note"
            text: "A stale observation needs fresh rig verification. An uncertain change stays in Activity until its exact request is checked. Stop prevents local use immediately; server release is shown only after verification."
            color: Theme.mutedText
            font.pixelSize: 11
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
            Layout.margins: 8
            Layout.topMargin: 0
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
