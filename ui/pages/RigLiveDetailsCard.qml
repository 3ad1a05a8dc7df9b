import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// One owned rig as the owner read gave it: title, listing state and hash
// rate, and on demand its authoritative read-only fields. Which rig's
// details are open lives in the window, so a refresh keeps them open.
Rectangle {
    id: card
    objectName: "live details card"
    required property RigsModel rigs_model
    required property string rig_id
    required property string name
    // The rig as every screen names it: its name and "Rig <id>", once.
    required property string label
    required property string algorithm
    required property string status
    required property string hashrate
    required property string price
    required property string terms
    required property string rental

    readonly property bool shown: card.rigs_model.live_details_open && card.rigs_model.live_details_rig === card.rig_id

    color: card.shown ? Theme.selectedCardBackground : Theme.windowBackground
    border.width: 1
    border.color: card.shown ? Theme.selectedCardBorder : Theme.cardBorder
    radius: 8
    implicitHeight: column.implicitHeight + 20
    Accessible.ignored: true

    ColumnLayout {
        id: column
        x: 10
        y: 10
        width: card.width - 20
        spacing: 5

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            BText {
                objectName: "live title"
                text: (card.label !== "" ? card.label : "Rig " + card.rig_id) + " \u00b7 " + card.algorithm
                font.pixelSize: 18
                font.weight: 700
                elide: Text.ElideRight
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            ThemedButton {
                objectName: "live toggle"
                text: card.shown ? "Hide live details" : "Live details"
                // One such button per owned rig: a screen reader hears which.
                accessible_label: text + " for rig " + card.rig_id
                selected: card.shown
                onClicked: {
                    if (card.shown) {
                        card.rigs_model.live_details_open = false;
                    } else {
                        card.rigs_model.live_details_rig = card.rig_id;
                        card.rigs_model.live_details_open = true;
                    }
                }
            }
        }
        CardText { objectName: "listing state"; text: card.status; color: Theme.accent }
        BText {
            text: card.hashrate
            font.pixelSize: 16
            font.weight: 700
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Loader {
            objectName: "authoritative slot"
            active: card.shown
            visible: active
            Layout.fillWidth: true
            sourceComponent: ColumnLayout {
                spacing: 5
                RowLayout {
                    Layout.fillWidth: true
                    BText {
                        text: "Authoritative read-only fields"
                        font.weight: 600
                        Layout.fillWidth: true
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    ThemedButton {
                        objectName: "authoritative toggle"
                        text: card.rigs_model.authoritative_fields_expanded ? "Collapse" : "Expand"
                        onClicked: card.rigs_model.authoritative_fields_expanded = !card.rigs_model.authoritative_fields_expanded
                    }
                }
                ColumnLayout {
                    visible: card.rigs_model.authoritative_fields_expanded
                    spacing: 5
                    Layout.fillWidth: true
                    BText { text: card.price; font.pixelSize: 16; font.weight: 700; wrapMode: Text.WordWrap
                            Layout.fillWidth: true; Accessible.role: Accessible.StaticText; Accessible.name: text }
                    CardText { text: card.terms }
                    BText { text: card.rental; font.pixelSize: 15; font.weight: 700; wrapMode: Text.WordWrap
                            Layout.fillWidth: true; Accessible.role: Accessible.StaticText; Accessible.name: text }
                }
            }
        }
    }
}
