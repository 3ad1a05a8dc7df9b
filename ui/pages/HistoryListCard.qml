import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// One list card of the History page: its records as rows in model order, a
// sentence while it has none (which one depends on whether a profile is
// ready), and, for the paged lists, a button that asks for the next page.
PageCard {
    id: card
    property var records: null
    property string closed_text: ""
    property string empty_text: ""
    property bool profile_ready: false
    property bool command_in_flight: false
    // The paged lists only: while `more` is true the button asks for `more_action`.
    property bool more: false
    property string more_label: ""
    property string more_action: ""
    property bool shows_rig: true
    property bool shows_subtext: true
    property bool marks_applied: false
    signal action(string word)

    readonly property int row_count: rows.count

    // Exists only while the list has no rows: hidden, it would still be read
    // out beside the rows by a screen reader.
    Loader {
        active: rows.count === 0
        visible: active
        Layout.fillWidth: true
        sourceComponent: BText {
            objectName: "empty text"
            text: card.profile_ready ? card.empty_text : card.closed_text
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
    Repeater {
        id: rows
        model: card.records
        delegate: HistoryRecordRow {
            // The list model's roles; `kind` is the title and `state` the status word.
            required property var model
            objectName: "record row"
            title: model.kind
            status: model.state
            rig: model.rig
            detail: model.detail
            subtext: model.completed
            shows_rig: card.shows_rig
            shows_subtext: card.shows_subtext
            marks_applied: card.marks_applied
        }
    }
    // Exists only while the list has a further page (never for the reviews).
    Loader {
        active: card.more && card.more_action !== ""
        visible: active
        Layout.fillWidth: true
        Layout.minimumWidth: 72
        sourceComponent: ThemedButton {
            objectName: "load more"
            text: card.more_label
            enabled: card.profile_ready && !card.command_in_flight
            onClicked: card.action(card.more_action)
        }
    }
}
