import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// Sign in, offered where a page needs the account session and the open
// profile holds none (a profile closed and opened again in one run keeps
// its saved session out of this run): the same command as Settings' Sign in.
ColumnLayout {
    id: offer
    required property ShellModel shell_model
    // What waits for the session here; none when the page says it already.
    property string reason: ""
    property string button_name: "sign in here"

    spacing: 8
    CardText {
        objectName: offer.button_name + " reason"
        visible: offer.reason !== ""
        text: offer.reason
    }
    ThemedButton {
        objectName: offer.button_name
        text: "Sign in"
        primary: true
        enabled: offer.shell_model.running_command !== "sign-in"
        Layout.fillWidth: true
        onClicked: offer.shell_model.session_sign_in()
    }
}
