import QtQuick
import QtQuick.Layouts

// Entry for a secret: a masked text field, an eye button that shows or
// hides it and a copy button. It never stores, sends or checks the secret.
// Nothing reads its text while the owner types: the embedding form sees
// only `length`, reads `text` once to hand it over, and then calls
// `clear_secret`. Copying happens only on the owner's click, and the
// clipboard guard clears it again.
Item {
    id: secretField
    property string label: ""
    // The visible label, kept in view with the field (as a text field's).
    property Item shown_with: null
    property alias text: field.text
    property bool revealed: false
    readonly property int length: field.length

    function clear_secret() { field.clear_secret(); }

    readonly property bool canCopy: secretField.enabled && field.length > 0

    implicitWidth: 280
    implicitHeight: 42
    Layout.minimumWidth: 280
    Layout.fillWidth: true
    Layout.minimumHeight: 40
    Layout.preferredHeight: 42

    RowLayout {
        anchors.fill: parent
        spacing: 8

        TextField {
            id: field
            objectName: "field"
            secret: true
            revealed: secretField.revealed
            enabled: secretField.enabled
            accessible_label: secretField.label
            Layout.minimumWidth: 180
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(secretField.height, 40)
            Layout.alignment: Qt.AlignTop
        }

        SecretIconButton {
            objectName: "eye"
            enabled: secretField.enabled
            Layout.preferredWidth: 42
            Layout.preferredHeight: secretField.height
            Layout.alignment: Qt.AlignTop
            accessible_label: (secretField.revealed ? "Hide " : "Show ") + secretField.label
            paths: secretField.revealed
                ? ["M2 12 Q12 -2 22 12 Q12 26 2 12", "M15 12 A3 3 0 1 1 9 12 A3 3 0 1 1 15 12"]
                : ["M2 12 Q12 -2 22 12 M22 12 Q19 16.5 15 18", "M12 9 A3 3 0 0 1 15 12", "M3 3 L21 21"]
            onActivated: secretField.revealed = !secretField.revealed
        }

        SecretIconButton {
            objectName: "copy"
            enabled: secretField.canCopy
            Layout.preferredWidth: 42
            Layout.preferredHeight: secretField.height
            Layout.alignment: Qt.AlignTop
            accessible_label: "Copy " + secretField.label
            paths: ["M10 8 H18 A2 2 0 0 1 20 10 V19 A2 2 0 0 1 18 21 H10 A2 2 0 0 1 8 19 V10 A2 2 0 0 1 10 8 Z",
                    "M16 8 V5 A2 2 0 0 0 14 3 H5 A2 2 0 0 0 3 5 V14 A2 2 0 0 0 5 16 H8"]
            onActivated: field.copy_all()
        }
    }
}
