import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// The owner's consent to the exact signed rigs of a preparation: a notice
// while the signed names are being checked, then the rig list, its expiry,
// the confirmation switch and the button that continues the preparation.
Rectangle {
    id: panel
    required property ShellModel shell_model
    required property PricingModel pricing_model
    required property PreparationModel preparation_model
    readonly property bool names_ready: panel.preparation_model.guided_evidence_shown

    color: "#0d1a14"
    border.width: 1
    border.color: Theme.cardBorder
    radius: 8
    implicitHeight: lines.implicitHeight + 16
    Accessible.role: Accessible.Grouping
    Accessible.name: "Confirm the exact signed rigs to continue preparation"

    ColumnLayout {
        id: lines
        x: 8
        y: 8
        width: panel.width - 16
        spacing: 8

        CardText {
            objectName: "consent heading"
            text: "Confirm the exact signed rigs to continue preparation"
            font.weight: 700
            color: Theme.accent
        }
        Loader {
            objectName: "checking notice"
            active: !panel.names_ready
            visible: active
            Layout.fillWidth: true
            sourceComponent: CardText {
                text: "The signed rig names are being checked or safely retried for this exact scope. Auto remains Off."
                font.pixelSize: 11
                color: Theme.noteText
            }
        }
        Loader {
            objectName: "consent rigs"
            active: panel.names_ready
            visible: active
            Layout.fillWidth: true
            sourceComponent: CardText {
                text: panel.preparation_model.guided_evidence_lines
                color: Theme.text
                accessible_label: "Exact automatic pricing rigs awaiting consent: " + text
            }
        }
        Loader {
            objectName: "names expiry"
            active: panel.names_ready
            visible: active
            Layout.fillWidth: true
            sourceComponent: CardText { text: panel.preparation_model.signed_names_expiry_text; font.pixelSize: 11; color: Theme.noteText }
        }
        Loader {
            objectName: "consent switch slot"
            active: panel.names_ready
            visible: active
            Layout.fillWidth: true
            sourceComponent: PricingConsentSwitch {
                shell_model: panel.shell_model
                preparation_model: panel.preparation_model
            }
        }
        Loader {
            objectName: "confirm consent"
            active: panel.names_ready
            visible: active
            Layout.fillWidth: true
            sourceComponent: ThemedButton {
                text: "Confirm exact rigs and continue preparation"
                primary: true
                // A refresh for Review ends at the Review it makes possible.
                leads_to: ["review"]
                enabled: panel.preparation_model.rig_consent_confirmed && panel.shell_model.running_command !== "confirm-names"
                onClicked: panel.pricing_model.automatic_pricing_action("confirm-rig-consent")
            }
        }
    }
}
