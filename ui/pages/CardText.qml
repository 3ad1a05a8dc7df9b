import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// A paragraph of a card: the card's inner width, wrapped at word boundaries,
// read out as its own text unless the page names it otherwise.
BText {
    id: paragraph
    property string accessible_label: paragraph.text
    color: Theme.mutedText
    wrapMode: Text.WordWrap
    Layout.fillWidth: true
    Accessible.role: Accessible.StaticText
    Accessible.name: paragraph.accessible_label
}
