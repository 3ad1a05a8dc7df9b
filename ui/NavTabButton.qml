import QtQuick

// One navigation tab: selecting it writes its label into the window's
// selected tab, which decides the page shown.
Rectangle {
    id: tab
    required property string label
    required property bool selected
    signal clicked()

    implicitHeight: Math.max(labelText.implicitHeight + 14, 40)
    implicitWidth: Math.min(labelText.implicitWidth + 32, 280)
    radius: 6
    activeFocusOnTab: true
    color: pointer.pressed ? Theme.pressed
         : (pointer.containsMouse || tab.selected) ? Theme.hover
         : Theme.sidebarBackground
    border.width: tab.activeFocus ? 2 : 1
    border.color: tab.activeFocus ? Theme.focusBorder : tab.selected ? Theme.selectedBorder : "transparent"

    Accessible.role: Accessible.Button
    Accessible.name: tab.label
    Accessible.onPressAction: tab.clicked()

    Rectangle {
        visible: tab.selected
        width: 3
        height: parent.height - 12
        x: 0
        anchors.verticalCenter: parent.verticalCenter
        color: Theme.focusBorder
    }

    BText {
        id: labelText
        anchors.verticalCenter: parent.verticalCenter
        x: 16
        width: parent.width - 32
        text: tab.label
        elide: Text.ElideRight
        color: tab.selected ? Theme.selectedText : Theme.text
        Accessible.ignored: true
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        onClicked: { tab.forceActiveFocus(Qt.MouseFocusReason); tab.clicked(); }
    }

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            event.accepted = true;
            tab.clicked();
        }
    }
}
