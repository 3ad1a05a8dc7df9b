import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// A panel of the Pricing page: a bordered card whose title names it for
// assistive technology; what it holds follows the title, 8 apart.
Rectangle {
    id: panel
    property string title: ""
    default property alias content: column.data
    readonly property int inner_width: column.width

    color: Theme.cardBackground
    border.width: 1
    border.color: Theme.cardBorder
    radius: 11
    implicitWidth: column.implicitWidth + 32
    implicitHeight: column.implicitHeight + 32

    Accessible.role: Accessible.Grouping
    Accessible.name: panel.title

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: panel.width - 32
        spacing: 8

        BText {
            objectName: "title"
            text: panel.title
            font.pixelSize: 18
            font.weight: 600
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
