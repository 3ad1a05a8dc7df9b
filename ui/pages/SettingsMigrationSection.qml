import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// Bringing an earlier profile over: the owner approves the verified copy,
// then copies, recovers an interrupted copy, or asks a running one to stop
// where it safely can. Without a running profile worker (storage refused
// at start-up) nothing would answer these controls, so they stay off.
SettingsSection {
    id: section
    required property var m
    readonly property bool busy: section.m.worker_busy
    readonly property bool idle: section.m.worker_started && !section.busy && !section.m.profile_open
    readonly property bool approved: section.m.import_copy_approved

    heading: "Upgrade your saved profile"
    offset_y: section.m.settings_migration_scroll_y
    onScrolled: (offset) => { section.m.settings_migration_scroll_y = offset; }

    CardText { text: "Brackenway found one earlier local profile. Close the earlier app, then approve a verified copy into this application's data folder. The original stays untouched; the copy retains identity, settings, history, request counters and pending operations, with automatic pricing paused until reconciliation." }
    ToggleSwitch {
        id: approval
        objectName: "approve copy"
        text: "I approve the verified copy and paused imported automation"
        checked: section.approved
        enabled: section.idle
        onToggled: (value) => {
            section.m.import_copy_approved = value;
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
            enabled: section.idle && section.m.migration_needed && section.approved
            Layout.fillWidth: true
            Layout.preferredWidth: 100
            onClicked: section.m.migration_action("migrate")
        }
        ThemedButton {
            objectName: "recover migration"
            text: "Recover migration"
            enabled: section.idle && section.approved && section.m.recovery_folder !== ""
            Layout.fillWidth: true
            Layout.preferredWidth: 100
            onClicked: section.m.migration_action("recover")
        }
        ThemedButton {
            objectName: "stop migration"
            text: "Stop when safe"
            enabled: section.m.stop_available
            Layout.fillWidth: true
            Layout.preferredWidth: 100
            onClicked: section.m.migration_action("cancel")
        }
    }
    CardText { text: "Recovery never writes to the earlier profile. Verified backups and interrupted journals are retained. Stopping finishes an already-started local commit safely." }
}
