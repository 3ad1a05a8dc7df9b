import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// The profile section: where the data lives, the display currency and its
// rates line, the data folder and the local profile actions with the
// conditional recovery and migration entries.
SettingsSection {
    id: section
    required property ShellModel shell_model
    required property SettingsModel settings_model
    // Open, Create, Close and the two resumes change which profile is open:
    // while one runs the others cannot apply. Every other control is off
    // only while its own command runs.
    readonly property bool changing_profile: ["open-profile", "create-profile", "recover-initialization", "recover-keys",
                                              "close-profile"].indexOf(section.shell_model.running_command) >= 0
    // Removing old sealed segments asks first; the confirmation names what
    // goes and closes again once the window's sentence changes.
    property bool confirming_removal: false
    readonly property string removal_text: section.settings_model.price_history_removal_text
    onRemoval_textChanged: section.confirming_removal = false
    // A missing or damaged sealed history file, one at a time: restored
    // from a folder the owner names, or set aside after a confirmation.
    property bool confirming_set_aside: false
    readonly property string fault_text: section.settings_model.sealed_history_fault_text
    onFault_textChanged: section.confirming_set_aside = false

    heading: "Your saved profile"
    offset_y: section.settings_model.settings_profile_scroll_y
    onScrolled: (offset) => { section.settings_model.settings_profile_scroll_y = offset; }

    CardText { text: "Your settings, protected API keys, history, backups and updates stay together in the data subfolder beside Brackenway." }
    // A customer.sqlite3 older than the nonce store (or one the nonce store
    // could not be read to check): pricing waits for the owner's word, and
    // one press goes on with this database.
    Loader {
        objectName: "older database slot"
        active: section.settings_model.older_database_text !== ""
        visible: active
        Layout.fillWidth: true
        sourceComponent: ColumnLayout {
            spacing: 8
            CardText { objectName: "older database"; text: section.settings_model.older_database_text }
            ThemedButton {
                objectName: "accept older database"
                text: section.settings_model.older_database_accept_text
                // Nothing to accept while the nonce store could not be read.
                visible: text !== ""
                enabled: section.shell_model.profile_open && section.shell_model.running_command !== "older-database"
                Layout.fillWidth: true
                onClicked: section.settings_model.accept_older_database()
            }
        }
    }
    BText { text: "Display currency"; font.weight: 600; Accessible.role: Accessible.StaticText; Accessible.name: text }
    RowLayout {
        objectName: "display currencies"
        spacing: 8
        Repeater {
            model: [{ code: "USD", label: "USD \u00b7 $" }, { code: "EUR", label: "EUR \u00b7 \u20ac" },
                    { code: "GBP", label: "GBP \u00b7 \u00a3" }]
            delegate: ThemedButton {
                required property var modelData
                objectName: "currency " + modelData.code
                text: modelData.label
                selected: section.shell_model.display_currency === modelData.code
                enabled: section.shell_model.profile_open && section.shell_model.running_command !== "display-currency"
                Layout.fillWidth: true
                Layout.preferredWidth: 100
                onClicked: section.shell_model.display_currency_changed(modelData.code)
            }
        }
    }
    CardText { text: "Approximate fiat values appear beside cryptocurrency amounts. Pricing bounds are labeled in USD/day." }
    CardText { objectName: "rates status"; text: section.settings_model.exchange_rate_status }
    BText { text: "Data folder"; font.weight: 600; Accessible.role: Accessible.StaticText; Accessible.name: text }
    TextField {
        objectName: "data folder"
        text: section.settings_model.data_folder_text
        enabled: false
        accessible_label: "Data folder"
        Layout.fillWidth: true
        Layout.minimumWidth: 180
        Layout.preferredHeight: 40
    }
    BText { text: "Space used"; font.weight: 600; Accessible.role: Accessible.StaticText; Accessible.name: text }
    CardText { objectName: "archive space"; text: section.settings_model.archive_space_text }
    ThemedButton {
        objectName: "remove old price history"
        text: "Remove old price history"
        visible: !section.confirming_removal
        enabled: section.shell_model.profile_open && section.shell_model.running_command !== "remove-history" && section.removal_text !== ""
        Layout.fillWidth: true
        onClicked: section.confirming_removal = true
    }
    Loader {
        objectName: "removal confirmation slot"
        active: section.confirming_removal && section.removal_text !== ""
        visible: active
        Layout.fillWidth: true
        sourceComponent: ColumnLayout {
            spacing: 8
            CardText { objectName: "removal confirmation"; text: section.removal_text }
            ThemedButton {
                objectName: "confirm removal"
                text: "Remove permanently"
                enabled: section.shell_model.profile_open && section.shell_model.running_command !== "remove-history"
                Layout.fillWidth: true
                onClicked: {
                    section.confirming_removal = false;
                    section.settings_model.remove_old_price_history();
                }
            }
            ThemedButton {
                objectName: "keep price history"
                text: "Keep price history"
                Layout.fillWidth: true
                onClicked: section.confirming_removal = false
            }
        }
    }
    Loader {
        objectName: "sealed history fault slot"
        active: section.fault_text !== ""
        visible: active
        Layout.fillWidth: true
        sourceComponent: ColumnLayout {
            spacing: 8
            CardText { objectName: "sealed history fault"; text: section.fault_text }
            TextField {
                id: backupFolder
                objectName: "backup folder"
                accessible_label: "Backup folder holding the file"
                enabled: section.shell_model.profile_open && section.shell_model.running_command !== "sealed-history"
                Layout.fillWidth: true
                Layout.minimumWidth: 180
                Layout.preferredHeight: 40
            }
            ThemedButton {
                objectName: "restore sealed history"
                text: "Restore from a backup\u2026"
                enabled: section.shell_model.profile_open && section.shell_model.running_command !== "sealed-history" && backupFolder.text.trim() !== ""
                Layout.fillWidth: true
                onClicked: section.settings_model.restore_sealed_history(backupFolder.text)
            }
            ThemedButton {
                objectName: "set aside sealed history"
                text: "Set it aside"
                visible: !section.confirming_set_aside
                enabled: section.shell_model.profile_open && section.shell_model.running_command !== "sealed-history"
                Layout.fillWidth: true
                onClicked: section.confirming_set_aside = true
            }
            Loader {
                objectName: "set aside confirmation slot"
                active: section.confirming_set_aside
                visible: active
                Layout.fillWidth: true
                sourceComponent: ColumnLayout {
                    spacing: 8
                    CardText {
                        objectName: "set aside confirmation"
                        text: "Set aside for good: History will say this file's history was set aside by you, and the profile stops asking for it. A damaged file is kept under another name, not deleted."
                    }
                    ThemedButton {
                        objectName: "confirm set aside"
                        text: "Set aside"
                        enabled: section.shell_model.profile_open && section.shell_model.running_command !== "sealed-history"
                        Layout.fillWidth: true
                        onClicked: {
                            section.confirming_set_aside = false;
                            section.settings_model.set_aside_sealed_history();
                        }
                    }
                    ThemedButton {
                        objectName: "keep waiting for a backup"
                        text: "Keep it for a restore"
                        Layout.fillWidth: true
                        onClicked: section.confirming_set_aside = false
                    }
                }
            }
        }
    }
    Loader {
        objectName: "launch slot"
        active: section.settings_model.canonical_launch_available
        visible: active
        Layout.fillWidth: true
        sourceComponent: ThemedButton {
            objectName: "launch canonical"
            text: "Launch canonical application"
            primary: true
            onClicked: section.settings_model.recover_storage()
        }
    }
    ThemedButton {
        objectName: "open profile"
        text: "Open saved profile"
        enabled: section.settings_model.worker_started && !section.changing_profile && !section.shell_model.profile_open
        Layout.fillWidth: true
        onClicked: section.settings_model.profile_action("open")
    }
    ThemedButton {
        objectName: "create profile"
        text: "Create new profile"
        primary: true
        enabled: section.settings_model.worker_started && !section.changing_profile && !section.shell_model.profile_open && section.settings_model.profile_needs_input
        Layout.fillWidth: true
        onClicked: section.settings_model.profile_action("create")
    }
    Loader {
        objectName: "migration review slot"
        active: section.settings_model.migration_needed
        visible: active
        Layout.fillWidth: true
        sourceComponent: ThemedButton {
            objectName: "review migration"
            text: "Review profile migration"
            onClicked: section.settings_model.settings_section = "Migration"
        }
    }
    Loader {
        objectName: "interrupted slot"
        active: (section.settings_model.setup_interrupted || section.settings_model.key_save_interrupted) && section.settings_model.worker_started
        visible: active
        Layout.fillWidth: true
        sourceComponent: ColumnLayout {
            spacing: 8
            CardText { text: "Only resume the interrupted operation you recognize. Existing files are retained." }
            ThemedButton {
                objectName: "resume setup"
                text: "Resume interrupted setup"
                visible: section.settings_model.setup_interrupted
                enabled: !section.changing_profile
                Layout.fillWidth: true
                onClicked: section.settings_model.profile_action("recover-init")
            }
            ThemedButton {
                objectName: "resume key save"
                text: "Resume interrupted key save"
                visible: section.settings_model.key_save_interrupted
                enabled: !section.changing_profile
                Layout.fillWidth: true
                onClicked: section.settings_model.profile_action("recover-keys")
            }
        }
    }
    ThemedButton {
        objectName: "close profile"
        text: "Close local profile"
        enabled: !section.changing_profile && section.shell_model.profile_open
        Layout.fillWidth: true
        onClicked: section.settings_model.profile_action("close")
    }
    CardText { objectName: "saved revision"; text: "Saved revision: " + section.shell_model.profile_revision_text }
}
