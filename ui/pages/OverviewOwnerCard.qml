import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Brackenway.Ui

// The owner account as the latest owner read gave it: status, account and
// currencies lines, the refresh of every owned rig, and one live-details
// card per rig (or the notice that there is none).
PageCard {
    id: card
    required property ShellModel shell_model
    required property RigsModel rigs_model
    readonly property real windowHeight: Window.window ? Window.window.height : 750

    heading: "Live MiningRigRentals owner account"

    BText {
        objectName: "owner status"
        text: card.rigs_model.owner_status_text
        color: card.rigs_model.owner_status_warning ? Theme.noteText : Theme.text
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
        Accessible.role: Accessible.StaticText
        Accessible.name: "MiningRigRentals owner status: " + text
    }
    CardText {
        objectName: "account id"
        visible: card.rigs_model.mrr_account_id_text !== ""
        text: "MRR account ID: " + card.rigs_model.mrr_account_id_text
    }
    CardText {
        objectName: "account currencies"
        visible: card.rigs_model.account_currencies_text !== ""
        text: "Currencies: " + card.rigs_model.account_currencies_text
    }
    ThemedButton {
        objectName: "refresh owned rigs"
        text: "Refresh all owned rigs"
        primary: true
        enabled: card.shell_model.profile_open && card.shell_model.credentials_saved && card.rigs_model.rig_refresh_available && card.shell_model.running_command !== "refresh-profile"
        Layout.fillWidth: true
        onClicked: card.rigs_model.refresh_owned_rigs()
    }
    CardText {
        objectName: "owned rigs empty"
        visible: liveCards.count === 0
        text: card.shell_model.credentials_saved ? "No owned rigs were returned by the latest complete read."
                                       : "Save validated API credentials to load every owned rig."
    }
    Flickable {
        objectName: "live rig list"
        visible: liveCards.count > 0
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        contentHeight: liveColumn.implicitHeight + 16
        readonly property real listHeight: (card.rigs_model.live_details_open ? 360 : 230) + 0.4 * Math.max(card.windowHeight - 720, 0)
        Layout.fillWidth: true
        Layout.minimumHeight: listHeight
        Layout.maximumHeight: listHeight
        Accessible.ignored: true

        ColumnLayout {
            id: liveColumn
            x: 8
            y: 8
            width: parent.width - 16
            spacing: 8
            Repeater {
                id: liveCards
                model: card.rigs_model.live_rig_rows
                delegate: RigLiveDetailsCard { rigs_model: card.rigs_model; Layout.fillWidth: true }
            }
        }
    }
    CardText {
        text: "These fields are read from your MiningRigRentals account; nothing on this card changes a listing."
        font.pixelSize: 11
    }
}
