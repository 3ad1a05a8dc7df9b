import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// The owner's MiningRigRentals API key and secret: two masked fields and
// one button. The window knows only whether each field holds something;
// the button hands both texts to the handler once, and the fields it took
// are wiped and emptied. Nothing here checks or keeps them. Below them,
// once an open profile names its
// installation, the installation id the owner approves on the maker's site
// and the Sign in button with the session's state; the outcome of each press
// shows in the window's status line.
SettingsSection {
    id: section
    required property ShellModel shell_model
    required property SettingsModel settings_model
    // The keys are off only while their save runs.
    readonly property bool fieldsEnabled: section.shell_model.profile_open && section.shell_model.running_command !== "save-credentials"

    heading: "MiningRigRentals API"
    // The fields start empty whenever the section is made.
    Component.onCompleted: {
        section.settings_model.api_key_entered = false;
        section.settings_model.api_secret_entered = false;
    }
    offset_y: section.settings_model.settings_api_scroll_y
    onScrolled: (offset) => { section.settings_model.settings_api_scroll_y = offset; }

    CardText {
        objectName: "api description"
        text: section.shell_model.credentials_saved
            ? "Replace the saved credentials only after a read-only MiningRigRentals validation succeeds. A failed replacement leaves the current encrypted credentials unchanged."
            : "Credentials are validated with a read-only MiningRigRentals request before they are encrypted with a key of your user account's own, kept in your configuration folder, and saved locally."
    }
    CardText {
        objectName: "api key alone"
        text: "Create an API key for Brackenway alone: MiningRigRentals refuses a key that another program used with larger nonces."
    }
    BText { id: keyLabel; text: "API key"; font.weight: 600; Accessible.role: Accessible.StaticText; Accessible.name: text }
    SecretField {
        id: keyEntry
        objectName: "api key"
        label: "MRR API key"
        shown_with: keyLabel
        enabled: section.fieldsEnabled
        // An emptied field (erased, or cleared by the save) hides again, so
        // the next secret typed never shows in clear by itself.
        onLengthChanged: {
            section.settings_model.api_key_entered = length > 0;
            if (length === 0) revealed = false;
        }
    }
    BText { id: secretLabel; text: "API secret"; font.weight: 600; Accessible.role: Accessible.StaticText; Accessible.name: text }
    SecretField {
        id: secretEntry
        objectName: "api secret"
        label: "MRR API secret"
        shown_with: secretLabel
        enabled: section.fieldsEnabled
        onLengthChanged: {  // as the key field
            section.settings_model.api_secret_entered = length > 0;
            if (length === 0) revealed = false;
        }
    }
    ThemedButton {
        objectName: "save credentials"
        text: section.shell_model.credentials_saved ? "Validate and replace API keys" : "Validate and save API keys"
        primary: true
        enabled: section.fieldsEnabled && section.settings_model.api_key_entered && section.settings_model.api_secret_entered
        Layout.fillWidth: true
        onClicked: {
            section.settings_model.save_api_credentials(keyEntry.text, secretEntry.text);
            // The handler cleared the flag of each text it took.
            if (!section.settings_model.api_key_entered) keyEntry.clear_secret();
            if (!section.settings_model.api_secret_entered) secretEntry.clear_secret();
        }
    }
    // Made only while an open profile names its installation, so that no
    // hidden button reaches the accessibility tree.
    Loader {
        objectName: "account session slot"
        active: section.settings_model.installation_id !== ""
        visible: active
        Layout.fillWidth: true
        Layout.topMargin: 8
        sourceComponent: ColumnLayout {
            objectName: "account session"
            spacing: 8

            BText { text: "Account session"; font.weight: 600; Accessible.role: Accessible.StaticText; Accessible.name: text }
            CardText {
                objectName: "installation id"
                Layout.fillWidth: true
                text: "Installation: " + section.settings_model.installation_id
            }
            CardText {
                objectName: "sign in description"
                Layout.fillWidth: true
                text: "Approve this installation in your account on the maker's site, then sign in. Nothing secret is typed here."
            }
            ThemedButton {
                objectName: "sign in"
                text: "Sign in"
                enabled: section.fieldsEnabled && section.shell_model.credentials_saved && section.shell_model.running_command !== "sign-in"
                Layout.fillWidth: true
                onClicked: section.settings_model.sign_in()
            }
            // The session's state, under the button that changes it, stays
            // here while the status line moves on to later sentences.
            CardText {
                objectName: "account session state"
                Layout.fillWidth: true
                text: section.settings_model.account_session_text
                color: section.shell_model.account_connection_verified ? Theme.accent : Theme.noteText
                font.weight: 600
                accessible_label: "Account session: " + text
            }
            CardText {
                objectName: "account status"
                Layout.fillWidth: true
                visible: section.settings_model.account_session_detail !== ""
                text: section.settings_model.account_session_detail
            }
            CardText {
                objectName: "last session check"
                Layout.fillWidth: true
                visible: section.settings_model.account_signed_in
                text: section.settings_model.last_session_check_text
            }
        }
    }
}
