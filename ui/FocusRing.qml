import QtQuick
import Brackenway.Ui

// The inner half of a focused button's two-tone ring: a dark band just
// inside the light focus border, so that the focus shows on a light fill
// (a primary button) as the light border alone shows it on a dark fill and
// on the page. Fills its parent, a rounded button, while that holds the
// keyboard focus.
Rectangle {
    objectName: "focus ring"
    anchors.fill: parent
    anchors.margins: 2
    radius: Math.max(parent.radius - 2, 0)
    color: "transparent"
    border.width: 2
    border.color: Theme.focusInner
    visible: parent.activeFocus
}
