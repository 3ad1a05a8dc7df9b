import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// One rig on the Rentals page: its name, the rental line and its prices.
ColumnLayout {
    id: entry
    property string rig_title: ""
    property string rental: ""
    property string price: ""

    spacing: 3
    Layout.fillWidth: true

    BText {
        objectName: "rental rig"
        text: entry.rig_title
        font.weight: 600
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    CardText { objectName: "rental line"; text: entry.rental }
    CardText { objectName: "rental price"; text: entry.price; font.pixelSize: 12 }
}
