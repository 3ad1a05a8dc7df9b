import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// The owner's confirmation of the exact rig list shown above it, kept in the
// window so both confirmation panels show the same state. The switch always
// shows the window's value, whatever a toggle did with it.
ToggleSwitch {
    id: consent
    required property ShellModel shell_model
    required property PreparationModel preparation_model
    objectName: "consent switch"
    text: "I confirm every rig ID and name shown above"
    checked: consent.preparation_model.rig_consent_confirmed
    // Off only while the confirmation it gives runs.
    enabled: ["confirm-names", "confirm-verification"].indexOf(consent.shell_model.running_command) < 0
    onToggled: (value) => {
        consent.preparation_model.rig_consent_confirmed = value;
        consent.checked = Qt.binding(() => consent.preparation_model.rig_consent_confirmed);
    }
}
