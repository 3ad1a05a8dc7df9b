import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// One public listing of the shown market currency: the rig and its price
// (in the owner's own unit where known, the listed price beside it), the display-currency
// estimate, the hash rates and rental hours, and the
// observation's age (or that a refresh is pending). Every field comes from
// outside, so all of it goes through BText as plain text. At least 90 high,
// taller when its texts need it.
Rectangle {
    id: entry
    property string rig_id: ""
    property string rig_name: ""
    // "North · Rig 101", written by the window model.
    property string rig_label: ""
    property string currency: ""
    property string price: ""
    property string price_unit: ""
    property string estimate: ""
    // The price as the marketplace listed it, when the price above was
    // converted to the unit of the owner's own rigs.
    property string owner_unit_price: ""
    property string hashrate: ""
    property string speeds: ""
    property string rental_hours: ""
    property string availability: ""
    property string observation: ""
    property bool refresh_pending: false

    color: "#0b1712"
    Layout.fillWidth: true
    Layout.minimumHeight: 90
    implicitHeight: Math.max(90, lines.implicitHeight + 16)

    ColumnLayout {
        id: lines
        x: 8
        y: 8
        width: entry.width - 16
        spacing: 3

        BText {
            objectName: "listing headline"
            text: (entry.rig_label !== "" ? entry.rig_label : "Rig " + entry.rig_id) + " \u00b7 "
                  + entry.price + " " + entry.currency + "/" + entry.price_unit + "/day"
            color: Theme.text
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        BText {
            objectName: "listing owner unit"
            visible: entry.owner_unit_price !== ""
            text: entry.owner_unit_price
            color: Theme.text
            font.pixelSize: 12
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        BText {
            objectName: "listing estimate"
            text: "(" + entry.estimate + ")"
            color: Theme.accent
            font.pixelSize: 13
            font.weight: 600
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        BText {
            objectName: "listing rates"
            text: entry.hashrate + " \u00b7 " + entry.speeds + " \u00b7 " + entry.rental_hours
            color: Theme.mutedText
            font.pixelSize: 12
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        BText {
            objectName: "listing age"
            text: (entry.refresh_pending ? "Refresh pending" : entry.availability) + " \u00b7 " + entry.observation
            color: Theme.noteText
            font.pixelSize: 11
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
