import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Brackenway.Ui

// What the open profile is doing now (rig states, reconciling executions,
// running cycles, saved pending requests) and the saved controller
// operations still waiting for a confirmed outcome. Everything comes from
// the window model; the page writes back only its scroll offset and raises
// `records_action` and `check_pending_request`.
ScrollPage {
    id: page
    required property ShellModel shell_model
    required property HistoryModel history_model

    readonly property bool ready: page.shell_model.profile_open
    readonly property bool can_act: page.ready && page.shell_model.running_command !== "load-history"
    readonly property string recovery_status: page.history_model.controller_recovery_status_text
    readonly property var pending: page.history_model.controller_operation_rows

    contentHeight: Math.max(page.height, cards.implicitHeight + 16)
    offset_y: page.history_model.activity_scroll_y
    onScrolled: (offset) => { page.history_model.activity_scroll_y = offset; }

    ColumnLayout {
        id: cards
        x: 8
        y: 8
        width: page.contentWidth - 16
        spacing: 12

        PageCard {
            objectName: "current activity"
            heading: "Current activity"
            Layout.fillWidth: true

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8

                CardText {
                    objectName: "activity status"
                    text: page.history_model.activity_status_text
                    // Only the exact word: anything else reads as an ordinary status.
                    color: page.history_model.activity_state === "failed-retaining" ? Theme.noteText : Theme.mutedText
                    accessible_label: "Local activity status: " + text
                }
                CardText {
                    objectName: "no activity"
                    visible: activityRows.count === 0
                    text: page.ready ? "No current native pricing, observation, or recovery work is recorded."
                                     : "Open your local profile to view current activity."
                    color: Theme.text
                }
                Repeater {
                    id: activityRows
                    model: page.history_model.activity_rows
                    delegate: HistoryRecordRow {
                        // `kind` is the title, `state` the status word and
                        // `completed` the observation time; the key is never shown.
                        required property var model
                        objectName: "activity row"
                        title: model.kind
                        status: model.state
                        rig: model.rig
                        detail: model.detail
                        subtext: model.completed
                        accent_states: ["Applied", "Fresh", "Control active"]
                    }
                }
                Loader {
                    active: page.history_model.activity_more_available
                    visible: active
                    Layout.fillWidth: true
                    Layout.minimumWidth: 72
                    sourceComponent: ThemedButton {
                        objectName: "load more activity"
                        text: "Load more saved activity"
                        enabled: page.can_act
                        onClicked: page.history_model.records_action("more-activity")
                    }
                }
            }
        }
        PageCard {
            objectName: "pending recovery"
            heading: "Pending controller recovery"
            Layout.fillWidth: true

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8

                CardText {
                    objectName: "recovery explanation"
                    text: "Check an interrupted request without resending it. A confirmed result saves history only; it does not enable automatic pricing or change a rental price."
                }
                CardText {
                    objectName: "recovery status"
                    // A sentence of spaces still counts: only the empty text hides the line.
                    visible: page.recovery_status.length > 0
                    text: page.recovery_status
                    color: Theme.status
                    accessible_label: "Controller recovery status: " + text
                }
                CardText {
                    objectName: "no pending"
                    visible: pendingRows.count === 0
                    text: page.ready ? "No controller operations are waiting for confirmation."
                                     : "Open your local profile to view pending operations."
                    color: Theme.text
                }
                ColumnLayout {
                    objectName: "pending list"
                    visible: pendingRows.count > 0
                    Layout.fillWidth: true
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    Layout.topMargin: 8
                    Layout.bottomMargin: 8
                    spacing: 12

                    Repeater {
                        id: pendingRows
                        model: page.pending
                        delegate: ActivityPendingEntry {
                            required property var model
                            objectName: "pending entry"
                            rig_id: model.rig_id
                            request_id: model.request_id
                            can_check: page.ready && page.shell_model.running_command !== "check-pending"
                            onCheck: (rig, request) => page.history_model.check_pending_request(rig, request)
                        }
                    }
                }
            }
        }
    }
}
