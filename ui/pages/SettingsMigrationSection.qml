import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// Bringing an earlier profile over: the owner approves the verified copy,
// then copies, recovers an interrupted copy, or asks a running one to stop
// where it safely can. Without a running profile worker (storage refused
// at start-up) nothing would answer these controls, so they stay off.
SettingsSection {
    id: section
    required property ShellModel shell_model
    required property SettingsModel settings_model
    readonly property bool busy: section.shell_model.running_command === "migration"
    readonly property bool idle: section.settings_model.worker_started && !section.busy && !section.shell_model.profile_open
    readonly property bool approved: section.settings_model.import_copy_approved

    heading: "Upgrade your saved profile"
    offset_y: section.settings_model.settings_migration_scroll_y
    onScrolled: (offset) => { section.settings_model.settings_migration_scroll_y = offset; }

    CardText { text: "Brackenway found one earlier local profile. Close the earlier app, then approve a verified copy into this application's data folder. The original stays untouched; the copy retains identity, settings, history, request counters and pending operations, with automatic pricing paused until reconciliation." }
    ToggleSwitch {
        id: approval
        objectName: "approve copy"
        text: "I approve the verified copy and paused imported automation"
        checked: section.approved
        enabled: section.idle
        onToggled: (value) => {
            section.settings_model.import_copy_approved = value;
            // The handler clears the approval; the switch shows the window's value.
            approval.checked = Qt.binding(() => section.approved);
        }
    }
    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        ThemedButton {
            objectName: "migrate"
            text: "Copy and upgrade"
            primary: true
            enabled: section.idle && section.settings_model.migration_needed && section.approved
            Layout.fillWidth: true
            Layout.preferredWidth: 100
            onClicked: section.settings_model.migration_action("migrate")
        }
        ThemedButton {
            objectName: "recover migration"
            text: "Recover migration"
            enabled: section.idle && section.approved && section.settings_model.recovery_folder !== ""
            Layout.fillWidth: true
            Layout.preferredWidth: 100
            onClicked: section.settings_model.migration_action("recover")
        }
        ThemedButton {
            objectName: "stop migration"
            text: "Stop when safe"
            enabled: section.settings_model.stop_available
            Layout.fillWidth: true
            Layout.preferredWidth: 100
            onClicked: section.settings_model.migration_action("cancel")
        }
    }
    CardText { text: "Recovery never writes to the earlier profile. Verified backups and interrupted journals are retained. Stopping finishes an already-started local commit safely." }
}
