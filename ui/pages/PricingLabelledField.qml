import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// A labelled entry of the pricing forms: the label above, the field below
// showing the window's text. Only typing raises `edited`; a text written by
// the application raises nothing.
ColumnLayout {
    id: cell
    property string label: ""
    property string accessible_label: cell.label
    property string value: ""
    // The rule this field broke at the last save, shown under it.
    property string problem: ""
    signal edited(string text)

    spacing: 4
    Layout.fillWidth: true
    Layout.preferredWidth: 1

    BText {
        id: labelText
        objectName: "field label"
        text: cell.label
        font.pixelSize: 11
        color: "#bbd3be"
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
        Accessible.ignored: true
    }
    TextField {
        id: field
        objectName: "field"
        text: cell.value
        enabled: cell.enabled
        accessible_label: cell.accessible_label + (cell.problem !== "" ? ". " + cell.problem : "")
        marked: cell.problem !== ""
        shown_with: labelText
        Layout.fillWidth: true
        Layout.minimumWidth: 180
        Layout.minimumHeight: 40
        Layout.preferredHeight: 42
        onEdited: (typed) => {
            cell.edited(typed);
            // Keep showing the window's text, whatever it does with the edit.
            field.text = Qt.binding(() => cell.value);
        }
    }
    BText {
        objectName: "problem"
        visible: cell.problem !== ""
        text: cell.problem
        font.pixelSize: 11
        color: "#f0907a"
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
        Accessible.ignored: true
    }
}
