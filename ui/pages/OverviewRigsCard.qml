import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Brackenway.Ui

// "Your rigs": the profile and credential lines, the selection controls,
// one detail card per chosen rig, and the refresh of exactly the selected
// rigs (offered only while every selected rig is eligible).
PageCard {
    id: card
    required property ShellModel shell_model
    required property RigsModel rigs_model
    required property PricingModel pricing_model
    // Busy with the selected rigs: their refresh or preparation runs. Any
    // other press while a command runs is refused by the gate with its sentence.
    readonly property bool busy: ["refresh-observation", "preparation"].indexOf(card.shell_model.running_command) >= 0
    readonly property int selectedCount: card.rigs_model.selected_rig_count
    readonly property int eligibleCount: card.rigs_model.eligible_rig_count
    readonly property real windowHeight: Window.window ? Window.window.height : 750

    heading: "Your rigs"

    CardText {
        objectName: "profile line"
        text: card.shell_model.profile_open ? "Profile ready \u2022 revision " + card.shell_model.profile_revision_text
                                  : "Open or create your local profile in Settings."
    }
    // The sign-in verifies the account; each rig's provider verification is
    // the preparation the Pricing page runs, and a rig is eligible once done.
    readonly property bool signedInVerified: card.shell_model.credentials_saved && card.shell_model.account_connection_verified
    CardText {
        objectName: "credentials line"
        text: !card.shell_model.credentials_saved ? "API credentials are not configured."
            : !card.signedInVerified ? "API credentials available locally. Provider verification is still required."
            : card.eligibleCount === 0
              ? "API credentials available locally; the account is verified. Provider verification of your rigs is still required: prepare them for pricing."
            : "API credentials available locally; the account is verified. Provider verification is current for "
              + card.eligibleCount + (card.eligibleCount === 1 ? " rig." : " rigs.")
    }
    Loader {
        objectName: "prepare rigs slot"
        active: card.signedInVerified && card.eligibleCount === 0 && card.shell_model.profile_open
        visible: active
        Layout.fillWidth: true
        sourceComponent: ThemedButton {
            objectName: "prepare rigs"
            text: card.selectedCount > 0 ? "Prepare the selected rigs for pricing" : "Prepare every known rig for pricing"
            primary: true
            enabled: !card.busy
            // The same preparation as the Pricing page's, shown there with its
            // signed names and consent switch; a press refused while a command
            // runs leaves the owner where the refusal is said.
            onClicked: {
                const refused = card.shell_model.worker_busy;
                card.pricing_model.automatic_pricing_action(card.selectedCount > 0 ? "prepare" : "start-all");
                if (!refused) card.shell_model.selected_tab = "Pricing";
            }
        }
    }
    CardText { text: "Choose Fast, Balanced or Premium in Pricing to turn Auto On for your saved USD/day limits. Manual Apply requires a separate Review." }
    CardText { objectName: "account message"; text: card.rigs_model.verification_guidance; visible: text !== "" }
    BText {
        objectName: "snapshot line"
        visible: card.rigs_model.observation_snapshot_line !== ""
        text: card.rigs_model.observation_snapshot_line
        color: card.rigs_model.observation_verified ? Theme.accent : Theme.noteText
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        ThemedButton {
            objectName: "select all"
            text: "Select all eligible rigs (" + card.eligibleCount + ")"
            enabled: !card.busy && card.eligibleCount > 0
            Layout.fillWidth: true
            Layout.preferredWidth: 100
            onClicked: card.rigs_model.rig_selection_action("all", "", true)
        }
        ThemedButton {
            objectName: "clear selection"
            text: "Clear selection"
            enabled: !card.busy && card.selectedCount > 0
            Layout.fillWidth: true
            Layout.preferredWidth: 100
            onClicked: card.rigs_model.rig_selection_action("clear", "", false)
        }
    }
    Flickable {
        objectName: "rig detail list"
        visible: detailCards.count > 0
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        contentHeight: detailColumn.implicitHeight + 16
        Layout.fillWidth: true
        Layout.minimumHeight: 150
        Layout.maximumHeight: 150
        Accessible.ignored: true

        ColumnLayout {
            id: detailColumn
            x: 8
            y: 8
            width: parent.width - 16
            spacing: 8
            Repeater {
                id: detailCards
                model: card.rigs_model.chosen_rig_rows
                delegate: RigDetailCard {
                    shell_model: card.shell_model
                    rigs_model: card.rigs_model
                    Layout.fillWidth: true
                }
            }
        }
    }
    CardText {
        objectName: "selection summary"
        font.pixelSize: 12
        text: card.selectedCount + " selected \u00b7 " + card.eligibleCount
              + " eligible. Selection is fixed until you change it; unavailable selected rigs are not silently skipped."
    }
    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        ThemedButton {
            objectName: "refresh selected"
            text: card.selectedCount === 1 ? "Refresh selected rig" : "Refresh selected rigs (" + card.selectedCount + ")"
            primary: true
            enabled: card.shell_model.profile_open && card.shell_model.credentials_saved && !card.busy && card.rigs_model.observation_refresh_ready
                     && card.rigs_model.selection_all_eligible
            Layout.fillWidth: true
            Layout.preferredWidth: 100
            onClicked: card.rigs_model.observation_action("refresh-observation")
        }
        Loader {
            objectName: "earlier read slot"
            active: card.rigs_model.observation_pending
            visible: active
            Layout.fillWidth: true
            Layout.preferredWidth: 100
            sourceComponent: ThemedButton {
                objectName: "check earlier read"
                text: "Check earlier read"
                enabled: card.shell_model.profile_open && card.shell_model.running_command !== "reconcile-observation"
                onClicked: card.rigs_model.observation_action("reconcile-observation")
            }
        }
    }
    // Why the refresh above is greyed, while the worker is free to run it.
    CardText {
        objectName: "refresh selected reason"
        visible: text !== "" && !card.busy && card.shell_model.profile_open && card.shell_model.credentials_saved
        text: card.rigs_model.observation_refresh_reason
    }
    Loader {
        objectName: "overview sign in slot"
        active: card.shell_model.sign_in_needed
        visible: active
        Layout.fillWidth: true
        sourceComponent: SignInOffer { shell_model: card.shell_model; button_name: "overview sign in" }
    }
    Flickable {
        objectName: "advanced rig list"
        visible: advancedRows.count > 0
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        contentHeight: advancedColumn.implicitHeight + 16
        readonly property real listHeight: (card.rigs_model.advanced_details_open ? 510 : 320) + 0.6 * Math.max(card.windowHeight - 720, 0)
        Layout.fillWidth: true
        Layout.minimumHeight: listHeight
        Layout.maximumHeight: listHeight
        Accessible.ignored: true

        ColumnLayout {
            id: advancedColumn
            x: 8
            y: 8
            width: parent.width - 16
            spacing: 14
            Repeater {
                id: advancedRows
                model: card.rigs_model.advanced_rig_rows
                delegate: AdvancedRigDisclosure {
                    shell_model: card.shell_model
                    rigs_model: card.rigs_model
                    Layout.fillWidth: true
                }
            }
        }
    }
    CardText {
        objectName: "selected rig notice"
        visible: card.rigs_model.advanced_details_open
        font.pixelSize: 11
        text: "Selected rig " + card.rigs_model.advanced_details_rig
              + ". Field-only refresh retains this detail, keyboard focus, disclosures, duration edits and chart selection."
        accessible_label: "Selected detail for rig " + card.rigs_model.advanced_details_rig
    }
}
