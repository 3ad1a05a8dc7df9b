import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// One read-only record of a History list: the title line (title and status),
// the rig line and the subtext line only while they have text and only in
// the lists that show them, and the detail. The key is never shown.
Item {
    id: row
    property string title: ""
    property string status: ""
    property string rig: ""
    property string detail: ""
    property string subtext: ""
    property bool shows_rig: true
    property bool shows_subtext: true
    // The price list marks an applied change; the other lists do not.
    property bool marks_applied: false
    // The status words shown in the accent colour, compared exactly.
    property var accent_states: row.marks_applied ? ["Applied"] : []

    readonly property bool rig_present: row.shows_rig && row.rig.length > 0
    readonly property bool subtext_present: row.shows_subtext && row.subtext.length > 0

    Layout.fillWidth: true
    implicitHeight: lines.implicitHeight + 14

    ColumnLayout {
        id: lines
        x: 8
        y: 7
        width: row.width - 16
        spacing: 3

        BText {
            objectName: "row title"
            text: row.title + " \u00b7 " + row.status
            font.weight: 600
            color: row.accent_states.indexOf(row.status) >= 0 ? Theme.accent : Theme.text
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: row.title + ", " + row.status
        }
        BText {
            objectName: "row rig"
            visible: row.rig_present
            text: row.rig
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        BText {
            objectName: "row detail"
            text: row.detail
            font.pixelSize: 12
            color: Theme.mutedText
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        BText {
            objectName: "row subtext"
            visible: row.subtext_present
            text: row.subtext
            font.pixelSize: 11
            color: Theme.subtleText
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
