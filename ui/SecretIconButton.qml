import QtQuick
import QtQuick.Shapes

// A square icon button of the secret field (show/hide, copy): same keys and
// focus rules as the themed button, but an SVG icon in place of a label.
Rectangle {
    id: iconButton
    property string accessible_label: ""
    // SVG path data in a 24 by 24 view box, drawn unfilled.
    property var paths: []
    signal activated()

    function activate() {
        if (iconButton.enabled) iconButton.activated();
    }

    // Greyed as every disabled button of the window is greyed.
    readonly property color stroke: iconButton.enabled ? "#caf7aa" : "#6c8373"

    width: 42
    color: iconButton.enabled ? "#18291f" : "#122019"
    radius: 6
    border.width: iconButton.activeFocus ? 2 : 1
    border.color: iconButton.activeFocus ? "#caf7aa" : iconButton.enabled ? "#395543" : "#304738"
    activeFocusOnTab: iconButton.enabled

    Accessible.role: Accessible.Button
    Accessible.name: iconButton.accessible_label
    Accessible.focusable: iconButton.enabled
    Accessible.onPressAction: iconButton.activate()

    FocusRing {}

    // At most three strokes per icon; an unused one has no path.
    Shape {
        x: 10
        y: 10
        width: 24
        height: 24
        scale: 22 / 24
        transformOrigin: Item.TopLeft
        Accessible.role: Accessible.Graphic
        ShapePath {
            fillColor: "transparent"; strokeColor: iconButton.stroke; strokeWidth: 1.7
            capStyle: ShapePath.RoundCap; joinStyle: ShapePath.RoundJoin
            PathSvg { path: iconButton.paths.length > 0 ? iconButton.paths[0] : "" }
        }
        ShapePath {
            fillColor: "transparent"; strokeColor: iconButton.stroke; strokeWidth: 1.7
            capStyle: ShapePath.RoundCap; joinStyle: ShapePath.RoundJoin
            PathSvg { path: iconButton.paths.length > 1 ? iconButton.paths[1] : "" }
        }
        ShapePath {
            fillColor: "transparent"; strokeColor: iconButton.stroke; strokeWidth: 1.7
            capStyle: ShapePath.RoundCap; joinStyle: ShapePath.RoundJoin
            PathSvg { path: iconButton.paths.length > 2 ? iconButton.paths[2] : "" }
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: iconButton.enabled
        onClicked: {
            iconButton.forceActiveFocus(Qt.MouseFocusReason);
            iconButton.activate();
        }
    }

    Keys.onPressed: (event) => {
        if (iconButton.enabled && (event.key === Qt.Key_Space || event.key === Qt.Key_Return
                                   || event.key === Qt.Key_Enter)) {
            event.accepted = true;
            iconButton.activate();
            return;
        }
        event.accepted = false;
    }
}
