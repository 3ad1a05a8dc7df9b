import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// The details of the guided flow: the confirmation of the exact rigs,
// controller control of each chosen rig (step 3) and one signed listing
// snapshot for the chosen scope (step 4), with their recovery buttons.
ColumnLayout {
    id: steps
    required property ShellModel shell_model
    required property RigsModel rigs_model
    required property PreparationModel preparation_model
    required property HistoryModel history_model
    required property AboutModel about_model
    // Busy with the rig verification: its confirmation or cancel runs.
    readonly property bool busy: ["confirm-verification", "cancel-verification"].indexOf(steps.shell_model.running_command) >= 0
    // Each control needs the open profile and is off while its own command
    // runs; another press meanwhile is refused by the gate with its sentence.
    readonly property bool ready: steps.shell_model.profile_open
    readonly property string running: steps.shell_model.running_command
    spacing: 8

    PricingRowCount { id: controllerRows; model: steps.about_model.rig_control_rows }
    PricingRowCount { id: pendingRows; model: steps.history_model.controller_operation_rows }

    PricingFlowLine {
        objectName: "steps account status"
        text: steps.preparation_model.account_status_text
        color: steps.shell_model.account_connection_verified ? Theme.accent : Theme.noteText
        accessible_prefix: "Automatic pricing account status: "
    }
    // Shown only while the page's own consent panel is not, so that one
    // confirmation is on screen at a time.
    Loader {
        objectName: "rig confirmation"
        active: steps.preparation_model.rig_confirmation_awaited && !steps.preparation_model.preparation_awaits_names
        visible: active
        Layout.fillWidth: true
        sourceComponent: Rectangle {
            id: confirmation
            color: "#0b1712"
            border.width: 1
            border.color: Theme.cardBorder
            radius: 7
            implicitHeight: confirmationColumn.implicitHeight + 16
            Accessible.role: Accessible.Grouping
            Accessible.name: "Confirm these exact rigs"
            ColumnLayout {
                id: confirmationColumn
                x: 8
                y: 8
                width: confirmation.width - 16
                spacing: 8
                PricingFlowLine { text: "Confirm these exact rigs"; font.pixelSize: 13; font.weight: 700
                                  color: Theme.accent }
                PricingFlowLine {
                    objectName: "confirmation rigs"
                    text: steps.preparation_model.rig_evidence_lines_text
                    color: Theme.text
                    accessible_prefix: "Automatic pricing rigs waiting for confirmation: "
                }
                PricingConsentSwitch { shell_model: steps.shell_model; preparation_model: steps.preparation_model }
                RowLayout {
                    spacing: 8
                    Layout.fillWidth: true
                    ThemedButton {
                        objectName: "confirm rigs"
                        text: "Confirm exact rigs"
                        primary: true
                        enabled: !steps.busy && steps.preparation_model.rig_consent_confirmed
                        Layout.fillWidth: true
                        onClicked: steps.rigs_model.observation_action("confirm-rigs")
                    }
                    ThemedButton {
                        objectName: "cancel rigs"
                        text: "Cancel rig confirmation"
                        enabled: !steps.busy
                        Layout.fillWidth: true
                        onClicked: steps.rigs_model.observation_action("cancel-rigs")
                    }
                }
            }
        }
    }
    PricingFlowLine {
        text: "3. Acquire or renew control for each chosen rig. Control never enables pricing."
        font.pixelSize: 12
        font.weight: 700
    }
    Loader {
        objectName: "controller note"
        active: steps.history_model.controller_recovery_status_text !== ""
        visible: active
        Layout.fillWidth: true
        sourceComponent: PricingFlowLine { text: steps.history_model.controller_recovery_status_text; color: Theme.accent }
    }
    Loader {
        objectName: "no controller rows"
        active: controllerRows.count === 0
        visible: active
        Layout.fillWidth: true
        sourceComponent: PricingFlowLine {
            text: "No verified controller rows are ready. Complete rig verification above; the chosen rigs remain visible."
            color: Theme.noteText
        }
    }
    Repeater {
        model: steps.about_model.rig_control_rows
        delegate: ColumnLayout {
            id: controllerRow
            required property var model
            objectName: "controller row"
            spacing: 6
            Layout.fillWidth: true
            Layout.topMargin: 4
            // One line: its height must not wait for the row's width.
            PricingFlowLine { text: "Rig " + controllerRow.model.rig_id + " \u00b7 " + controllerRow.model.status
                              color: Theme.text; wrapMode: Text.NoWrap; elide: Text.ElideRight }
            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                ThemedButton {
                    objectName: "control rig"
                    text: "Control rig " + controllerRow.model.rig_id
                    enabled: steps.ready && steps.running !== "rig-control " + controllerRow.model.rig_id
                             && controllerRow.model.can_acquire
                    Layout.fillWidth: true
                    onClicked: steps.about_model.rig_control_action("acquire", controllerRow.model.rig_id,
                                                          controllerRow.model.controller_generation)
                }
                ThemedButton {
                    objectName: "renew rig"
                    text: "Renew rig " + controllerRow.model.rig_id
                    enabled: steps.ready && steps.running !== "rig-control " + controllerRow.model.rig_id
                             && controllerRow.model.can_renew
                    Layout.fillWidth: true
                    onClicked: steps.about_model.rig_control_action("renew", controllerRow.model.rig_id,
                                                          controllerRow.model.controller_generation)
                }
            }
        }
    }
    Loader {
        objectName: "pending requests"
        active: pendingRows.count > 0
        visible: active
        Layout.fillWidth: true
        sourceComponent: ColumnLayout {
            spacing: 6
            PricingFlowLine {
                text: "Interrupted controller requests must be checked before preparation; they are never resent automatically."
                color: Theme.noteText
            }
            Repeater {
                model: steps.history_model.controller_operation_rows
                delegate: ColumnLayout {
                    id: pendingRequest
                    required property var model
                    // A request saved under another account cannot be checked with this one.
                    readonly property bool same_account: steps.preparation_model.current_account_id !== ""
                                                         && (model.account_id ?? "") === steps.preparation_model.current_account_id
                    // Why the button is off, so the owner is not left at a dead end.
                    readonly property string account_reason: pendingRequest.same_account ? ""
                        : steps.preparation_model.current_account_id === ""
                          ? "Sign in to check this request; only the account session it was sent for can check it."
                          : "This request was sent for another account session; sign in with that account to check it."
                    spacing: 4
                    Layout.fillWidth: true
                    ThemedButton {
                        objectName: "check pending"
                        text: "Check pending rig " + pendingRequest.model.rig_id
                        enabled: steps.ready && steps.running !== "check-pending" && pendingRequest.same_account
                        Accessible.description: pendingRequest.account_reason
                        Layout.fillWidth: true
                        onClicked: steps.history_model.check_pending_request(pendingRequest.model.rig_id,
                                                                 pendingRequest.model.request_id)
                    }
                    Loader {
                        objectName: "pending account reason"
                        active: pendingRequest.account_reason !== ""
                        visible: active
                        Layout.fillWidth: true
                        sourceComponent: PricingFlowLine { text: pendingRequest.account_reason; color: Theme.noteText }
                    }
                }
            }
        }
    }
    PricingFlowLine {
        text: "4. Refresh one signed listing snapshot for the exact chosen scope. Provider pacing and recovery remain enforced."
        font.pixelSize: 12
        font.weight: 700
    }
    PricingFlowLine {
        objectName: "snapshot note"
        text: steps.rigs_model.verification_guidance
        color: steps.rigs_model.observation_verified ? Theme.accent : Theme.noteText
    }
    Loader {
        objectName: "snapshot line"
        active: steps.rigs_model.observation_snapshot_line !== ""
        visible: active
        Layout.fillWidth: true
        sourceComponent: PricingFlowLine { text: steps.rigs_model.observation_snapshot_line
                                           color: steps.rigs_model.observation_verified ? Theme.accent : Theme.noteText }
    }
    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        ThemedButton {
            objectName: "refresh snapshot"
            text: "Refresh chosen rig snapshot"
            enabled: steps.ready && ["refresh-observation", "preparation"].indexOf(steps.running) < 0
                     && steps.shell_model.credentials_saved && steps.rigs_model.observation_refresh_ready && steps.rigs_model.selection_all_eligible
            Layout.fillWidth: true
            onClicked: steps.rigs_model.observation_action("refresh-observation")
        }
        Loader {
            objectName: "check snapshot read"
            active: steps.rigs_model.observation_pending
            visible: active
            Layout.fillWidth: true
            sourceComponent: ThemedButton {
                text: "Check earlier snapshot read"
                enabled: steps.ready && steps.running !== "reconcile-observation"
                onClicked: steps.rigs_model.observation_action("reconcile-observation")
            }
        }
    }
}
