import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Brackenway.Ui

// One About section: a scrolling page holding a single card named by its
// heading. The embedder binds the offset to the window property that keeps
// it between showings.
ScrollPage {
    id: section
    property string heading: ""
    property int padding: 20
    property int spacing: 12
    default property alias content: column.data

    contentHeight: Math.max(section.height, card.implicitHeight + 16)

    Rectangle {
        id: card
        objectName: "card"
        x: 8
        y: 8
        width: section.contentWidth - 16
        height: Math.max(section.contentHeight - 16, card.implicitHeight)
        implicitHeight: column.implicitHeight + 2 * section.padding
        color: Theme.cardBackground
        border.width: 1
        border.color: Theme.cardBorder
        radius: 11
        Accessible.role: Accessible.Grouping
        Accessible.name: section.heading

        ColumnLayout {
            id: column
            x: section.padding
            y: section.padding
            width: card.width - 2 * section.padding
            spacing: section.spacing

            BText {
                objectName: "heading"
                text: section.heading
                font.pixelSize: 18
                font.weight: 600
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
