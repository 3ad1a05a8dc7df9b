import QtQuick
import QtQuick.Layouts

// The one push button of the window. What a click does is the embedding
// component's business; the button only looks its state and raises
// `clicked` while enabled (pointer, Space or Return, assistive default action).
Rectangle {
    id: button
    property string text: ""
    property bool primary: false
    property bool subtle: false
    property bool selected: false
    // What assistive technology reads; screens give a fuller sentence where
    // the visible label alone would be ambiguous.
    property string accessible_label: ""
    // The object names of the controls a press leads the owner to, first
    // offered first: the keyboard focus goes there once the window offers
    // one (the window's focus keeper; without a hint it goes back to this
    // button, or on to the next control).
    property var leads_to: []
    // One of a row of choices: a screen reader hears it checked while it is
    // the chosen one, as the selected look shows it.
    property bool checkable: false
    signal clicked()

    readonly property bool pressed: pointer.pressed
    readonly property bool hovered: pointer.containsMouse

    implicitWidth: Math.min(label.implicitWidth + 32, 280)
    implicitHeight: Math.max(label.implicitHeight + 14, 40)
    Layout.minimumWidth: 72
    Layout.preferredWidth: Math.min(label.implicitWidth + 32, 280)
    Layout.minimumHeight: Math.max(label.implicitHeight + 14, 38)
    Layout.preferredHeight: Math.max(label.implicitHeight + 14, 40)

    radius: 7
    activeFocusOnTab: button.enabled
    // First row that applies wins, as in the palette table of the theme.
    color: !button.enabled ? "#122019"
         : button.pressed ? "#304d39"
         : button.primary ? "#caf7aa"
         : button.hovered ? "#20382d"
         : button.selected ? "#20382d"
         : button.subtle ? "#0d1b17"
         : "#18291f"
    border.width: button.activeFocus ? 2 : 1
    border.color: button.activeFocus ? "#caf7aa"
                : button.selected ? "#4e7358"
                : button.subtle ? "transparent"
                : "#304738"

    // A chosen one of a row is read as a radio button: the platform's
    // bridge passes a push button's checked state on but not that it can
    // be checked, so a reader would not say which one is chosen.
    Accessible.role: button.checkable ? Accessible.RadioButton : Accessible.Button
    Accessible.name: button.accessible_label !== "" ? button.accessible_label : button.text
    Accessible.focusable: button.enabled
    Accessible.checkable: button.checkable
    Accessible.checked: button.checkable && button.selected
    Accessible.onPressAction: button.activate()
    // What a radio button offers assistive technology is its toggle.
    Accessible.onToggleAction: button.activate()

    function activate() {
        if (!button.enabled) return;
        const window = button.Window.window;
        if (window && typeof window.note_press === "function") window.note_press(button);
        button.clicked();
    }

    FocusRing {}

    Loader {
        objectName: "selection marker"
        active: button.subtle && button.selected
        visible: active
        x: 0
        y: 10
        width: 3
        height: button.height - 20
        sourceComponent: Rectangle { radius: 2; color: "#caf7aa" }
    }

    BText {
        id: label
        objectName: "label"
        x: 15
        y: 0
        width: button.width - 30
        height: button.height
        text: button.text
        font.pixelSize: 13
        font.weight: 600
        elide: Text.ElideRight
        maximumLineCount: 1
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: button.subtle ? Text.AlignLeft : Text.AlignHCenter
        color: !button.enabled ? "#6c8373"
             : button.primary ? "#14321d"
             : button.selected ? "#ddf8c9"
             : "#eef4ee"
        Accessible.ignored: true
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        enabled: button.enabled
        hoverEnabled: true
        onClicked: {
            button.forceActiveFocus(Qt.MouseFocusReason);
            button.activate();
        }
    }

    Keys.onPressed: (event) => {
        if (button.enabled && (event.key === Qt.Key_Space || event.key === Qt.Key_Return
                               || event.key === Qt.Key_Enter)) {
            event.accepted = true;
            button.activate();
            return;
        }
        event.accepted = false;
    }
}
