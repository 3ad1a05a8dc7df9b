import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Brackenway.Ui

// The open profile's local operation history, read-only: a header card with
// the load status and a refresh, then price changes, automatic-pricing
// cycles and the signed review waiting. Everything comes from the window
// model; the page writes back only its scroll offset and raises
// `records_action`.
ScrollPage {
    id: page
    required property ShellModel shell_model
    required property HistoryModel history_model

    readonly property bool ready: page.shell_model.profile_open
    // Busy with the records: a load of them runs.
    readonly property bool busy: page.shell_model.running_command === "load-history"
    readonly property bool can_act: page.ready && !page.busy

    contentHeight: Math.max(page.height, cards.implicitHeight + 16)
    offset_y: page.history_model.history_scroll_y
    onScrolled: (offset) => { page.history_model.history_scroll_y = offset; }

    ColumnLayout {
        id: cards
        x: 8
        y: 8
        width: page.contentWidth - 16
        spacing: 12

        PageCard {
            objectName: "history header"
            heading: "Local operation history"
            Layout.fillWidth: true

            CardText {
                objectName: "history description"
                text: "Read-only records from this Brackenway profile. This is not MiningRigRentals past-rental history."
                color: Theme.noteText
                accessible_label: "Local app journal, not MiningRigRentals past rental history."
            }
            CardText {
                objectName: "history status"
                text: page.history_model.activity_status_text
                // Only the exact word: anything else reads as an ordinary status.
                color: page.history_model.activity_state === "failed-retaining" ? Theme.noteText : Theme.mutedText
            }
            ThemedButton {
                objectName: "history refresh"
                text: "Refresh local history"
                enabled: page.can_act
                Layout.fillWidth: true
                onClicked: page.history_model.records_action("refresh")
            }
        }
        HistoryListCard {
            objectName: "price changes"
            heading: "Price changes"
            Layout.fillWidth: true
            records: page.history_model.history_price_rows
            closed_text: "Open your local profile to view price history."
            empty_text: "No completed native price operations are recorded in this local profile."
            profile_ready: page.ready
            command_in_flight: page.busy
            more: page.history_model.price_history_more_available
            more_label: "Load more price records"
            more_action: "more-price"
            marks_applied: true
            onAction: (word) => page.history_model.records_action(word)
        }
        HistoryListCard {
            objectName: "automation"
            heading: "Automation"
            Layout.fillWidth: true
            records: page.history_model.history_automation_rows
            closed_text: "Open your local profile to view automation history."
            empty_text: "No completed automatic-pricing cycles are recorded in this local profile."
            profile_ready: page.ready
            command_in_flight: page.busy
            more: page.history_model.automation_history_more_available
            more_label: "Load more automation records"
            more_action: "more-automation"
            shows_rig: false
            onAction: (word) => page.history_model.records_action(word)
        }
        HistoryListCard {
            objectName: "reviews"
            heading: "Reviews"
            Layout.fillWidth: true
            records: page.history_model.history_review_rows
            closed_text: "Open your local profile to view reviews."
            empty_text: "No current signed pricing review is waiting."
            profile_ready: page.ready
            command_in_flight: page.busy
            shows_subtext: false
        }
    }
}
