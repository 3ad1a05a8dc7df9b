import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// One saved controller operation awaiting confirmation. Every entry reads
// the same; the rig and request IDs travel only with the check, which asks
// the service for the saved request's outcome and never resends it.
Item {
    id: entry
    property string rig_id: ""
    property string request_id: ""
    property bool can_check: false
    signal check(string rig_id, string request_id)

    Layout.fillWidth: true
    implicitWidth: Math.max(message.implicitWidth, 72) + 16
    implicitHeight: lines.implicitHeight + 16

    ColumnLayout {
        id: lines
        x: 8
        y: 8
        width: entry.width - 16
        spacing: 6

        BText {
            id: message
            objectName: "pending message"
            text: "A saved controller operation is awaiting confirmation."
            font.weight: 600
            color: Theme.text
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        ThemedButton {
            objectName: "check pending"
            text: "Check this pending controller"
            enabled: entry.can_check
            Layout.fillWidth: true
            Layout.minimumWidth: 72
            onClicked: entry.check(entry.rig_id, entry.request_id)
        }
    }
}
