import QtQuick
import QtQuick.Layouts

// The one on/off control: a track with a knob and a label to its right.
// Only `toggle` (pointer, Space or Return, assistive default action) raises
// `toggled`; assigning `checked` from outside raises nothing.
Rectangle {
    id: toggleSwitch
    property string text: ""
    property bool checked: false
    // Cards with room for two lines wrap the label instead of eliding the
    // end of it, where a rig's readiness would be lost.
    property bool wrap_label: false
    signal toggled(bool checked)

    function toggle() {
        if (!toggleSwitch.enabled) return;
        toggleSwitch.checked = !toggleSwitch.checked;
        toggleSwitch.toggled(toggleSwitch.checked);
    }

    implicitWidth: Math.min(label.implicitWidth + 66, 360)
    implicitHeight: Math.max(label.implicitHeight + 10, 40)
    Layout.minimumWidth: 72
    Layout.preferredWidth: Math.min(label.implicitWidth + 66, 360)
    Layout.fillWidth: true
    Layout.minimumHeight: Math.max(label.implicitHeight + 10, 38)
    Layout.preferredHeight: Math.max(label.implicitHeight + 10, 40)

    color: "transparent"
    radius: 6
    border.color: "#caf7aa"
    border.width: toggleSwitch.activeFocus ? 2 : 0
    activeFocusOnTab: toggleSwitch.enabled

    Accessible.role: Accessible.CheckBox
    Accessible.name: toggleSwitch.text
    Accessible.checkable: true
    Accessible.checked: toggleSwitch.checked
    Accessible.focusable: toggleSwitch.enabled
    Accessible.onPressAction: toggleSwitch.toggle()
    Accessible.onToggleAction: toggleSwitch.toggle()

    Rectangle {
        id: track
        objectName: "track"
        x: 5
        y: (toggleSwitch.height - 24) / 2
        width: 44
        height: 24
        radius: 12
        border.width: 1
        border.color: "#4e7358"
        color: toggleSwitch.checked ? "#caf7aa" : "#18291f"

        Rectangle {
            objectName: "knob"
            width: 16
            height: 16
            y: 4
            x: toggleSwitch.checked ? 24 : 4
            radius: 8
            color: toggleSwitch.checked ? "#14321d" : "#a9c0ad"
        }
    }

    BText {
        id: label
        x: 61
        y: 0
        width: toggleSwitch.width - 66
        height: toggleSwitch.height
        text: toggleSwitch.text
        font.pixelSize: 13
        elide: Text.ElideRight
        wrapMode: toggleSwitch.wrap_label ? Text.Wrap : Text.NoWrap
        maximumLineCount: toggleSwitch.wrap_label ? 3 : 1
        verticalAlignment: Text.AlignVCenter
        Accessible.ignored: true
    }

    MouseArea {
        anchors.fill: parent
        enabled: toggleSwitch.enabled
        onClicked: {
            toggleSwitch.forceActiveFocus(Qt.MouseFocusReason);
            toggleSwitch.toggle();
        }
    }

    Keys.onPressed: (event) => {
        if (toggleSwitch.enabled && (event.key === Qt.Key_Space || event.key === Qt.Key_Return
                                     || event.key === Qt.Key_Enter)) {
            event.accepted = true;
            toggleSwitch.toggle();
            return;
        }
        event.accepted = false;
    }
}
