import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// One automatic pricing target (a rig in one pricing currency): a header
// with rig, currency and state, the signed-target note, then the check,
// rental, latest target and last result lines that have something to say.
Rectangle {
    id: card
    required property string rig_id
    required property string currency
    required property string state
    required property string signed_note
    required property string check_line
    required property string rental_line
    required property string target_line
    required property string detail

    readonly property bool has_extra_line: card.rental_line !== "" || card.detail !== ""
    readonly property int minimum_height: card.has_extra_line ? 132 : 105

    color: "#0d1a14"
    border.width: 1
    border.color: Theme.cardBorder
    radius: 8
    implicitHeight: Math.max(card.minimum_height, lines.implicitHeight + 14 + 14)

    Accessible.role: Accessible.Grouping
    Accessible.name: header.text

    ColumnLayout {
        id: lines
        x: 10
        y: 7
        width: card.width - 20
        spacing: 3

        BText {
            id: header
            objectName: "target header"
            text: "Rig " + card.rig_id + " \u00b7 " + card.currency + " \u00b7 " + card.state
            font.pixelSize: 14
            font.weight: 700
            // Only the exact word is good news.
            color: card.state === "Ready" ? Theme.accent : Theme.noteText
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        CardText { objectName: "target note"; text: card.signed_note; font.pixelSize: 11; color: Theme.text }
        Loader {
            objectName: "next check"
            active: card.check_line !== ""
            visible: active
            Layout.fillWidth: true
            sourceComponent: CardText { text: card.check_line; font.pixelSize: 10; color: Theme.mutedText }
        }
        Loader {
            objectName: "rental"
            active: card.rental_line !== ""
            visible: active
            Layout.fillWidth: true
            sourceComponent: CardText { text: card.rental_line; font.pixelSize: 10; color: "#bbd3be" }
        }
        CardText { objectName: "latest target"; text: card.target_line; font.pixelSize: 10; color: Theme.mutedText }
        Loader {
            objectName: "last result"
            active: card.detail !== ""
            visible: active
            Layout.fillWidth: true
            sourceComponent: CardText { text: "Last target result: " + card.detail; font.pixelSize: 10
                                        color: Theme.mutedText }
        }
    }
}
