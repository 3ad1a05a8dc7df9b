import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// The profile worker's latest rig control sentence. It is outside text:
// plain, and wrapped anywhere a word alone is wider than the line.
BText {
    objectName: "rig control status"
    color: Theme.accent
    wrapMode: Text.Wrap
    Accessible.role: Accessible.StaticText
    Accessible.name: "Rig control status: " + text
}
