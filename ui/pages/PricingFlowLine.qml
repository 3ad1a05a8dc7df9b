import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// One line of the guided flow: wrapped text, 11 px unless told, read out
// with a prefix naming what it is.
BText {
    id: line
    property string accessible_prefix: ""
    font.pixelSize: 11
    wrapMode: Text.WordWrap
    Layout.fillWidth: true
    Accessible.role: Accessible.StaticText
    Accessible.name: line.accessible_prefix + line.text
}
