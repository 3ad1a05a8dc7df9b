import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// A card of the History and Help pages: a bordered panel whose heading
// names it for assistive technology; what it holds follows the heading,
// top to bottom, 12 apart.
Rectangle {
    id: card
    property string heading: ""
    default property alias content: column.data

    color: Theme.cardBackground
    border.width: 1
    border.color: Theme.cardBorder
    radius: 11
    implicitWidth: column.implicitWidth + 40
    implicitHeight: column.implicitHeight + 40

    Accessible.role: Accessible.Grouping
    Accessible.name: card.heading

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: card.width - 40
        spacing: 12

        BText {
            objectName: "heading"
            text: card.heading
            font.pixelSize: 18
            font.weight: 600
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
