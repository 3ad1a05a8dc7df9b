import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// The owner's time donation to the rig's exact active rental: hours and
// minutes as typed (the worker checks them), a prepared signed review, and
// its cancel. Confirming is not available in this build. "Cancel review"
// acts only in the form of the rig whose review it is.
Rectangle {
    id: form
    required property ShellModel shell_model
    required property RigsModel rigs_model
    required property var row
    // Busy with the review: its preparation or cancel runs.
    readonly property bool busy: ["extension-review", "cancel-extension-review"].indexOf(form.shell_model.running_command) >= 0
    readonly property bool ownReview: form.rigs_model.extension_review_rig_id === form.row.rig_id

    color: Theme.windowBackground
    border.width: 1
    border.color: Theme.selectedCardBorder
    radius: 7
    implicitHeight: column.implicitHeight + 20
    Accessible.role: Accessible.Grouping
    Accessible.name: "Review owner time donation for exact active rental"

    ColumnLayout {
        id: column
        x: 10
        y: 10
        width: form.width - 20
        spacing: 7

        BText { text: "Review owner time donation"; font.weight: 600; Accessible.role: Accessible.StaticText
                Accessible.name: text }
        // What this time is, how ready the rental is and where the review
        // stands are notes, in the note colour.
        CardText { color: Theme.noteText; text: "This is additive time for the exact active rental. It is not listing extension eligibility and it is not a renter-purchased extension. Minimum 1 minute; maximum 168 hours." }
        BText { id: hoursLabel; text: "Hours"; color: Theme.mutedText; Accessible.role: Accessible.StaticText; Accessible.name: text }
        TextField {
            objectName: "extension hours"
            shown_with: hoursLabel
            text: form.rigs_model.extension_hours_input
            accessible_label: "Additive extension hours, zero through 168"
            Layout.fillWidth: true
            Layout.minimumWidth: 180
            Layout.preferredHeight: 40
            onEdited: (value) => { form.rigs_model.extension_hours_input = value; }
        }
        BText { id: minutesLabel; text: "Minutes"; color: Theme.mutedText; Accessible.role: Accessible.StaticText; Accessible.name: text }
        TextField {
            objectName: "extension minutes"
            shown_with: minutesLabel
            text: form.rigs_model.extension_minutes_input
            accessible_label: "Additive extension minutes, zero through 59"
            Layout.fillWidth: true
            Layout.minimumWidth: 180
            Layout.preferredHeight: 40
            onEdited: (value) => { form.rigs_model.extension_minutes_input = value; }
        }
        CardText { color: Theme.noteText; text: form.row.extension_readiness_text; accessible_label: "Extension readiness: " + text }
        ThemedButton {
            objectName: "prepare review"
            text: "Prepare signed review"
            primary: true
            enabled: form.rigs_model.observation_verified && form.row.extension_offered && !form.busy
            Layout.fillWidth: true
            onClicked: form.rigs_model.prepare_extension_review(form.row.rig_id, form.rigs_model.extension_hours_input,
                                                       form.rigs_model.extension_minutes_input)
        }
        CardText {
            objectName: "prepared review"
            visible: form.ownReview && form.rigs_model.extension_review_summary !== "" && form.rigs_model.observation_verified
            text: form.rigs_model.extension_review_summary
            accessible_label: "Prepared rental extension review: " + text
        }
        CardText { objectName: "review status"; color: Theme.noteText; text: form.rigs_model.extension_review_text
                   accessible_label: "Extension review status: " + text }
        RowLayout {
            spacing: 7
            Layout.fillWidth: true
            ThemedButton {
                objectName: "confirm review"
                text: "Confirm unavailable \u2014 adapter not mounted"
                primary: true
                enabled: false
                Layout.fillWidth: true
            }
            ThemedButton {
                objectName: "cancel review"
                text: "Cancel review"
                enabled: form.ownReview && form.rigs_model.extension_review_request_id !== "" && !form.busy
                Layout.fillWidth: true
                onClicked: form.rigs_model.cancel_extension_review(form.rigs_model.extension_review_request_id)
            }
        }
    }
}
