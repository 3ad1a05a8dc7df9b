import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// Manual Review, Apply and Stop: Review fetches a signed candidate and
// changes nothing at the marketplace; Apply writes exactly that candidate.
PricingPanel {
    id: panel
    required property var m
    readonly property bool busy: panel.m.worker_busy

    objectName: "manual review"
    title: "Advanced manual Review, Apply and Auto stop"
    Layout.minimumWidth: 296

    CardText {
        text: "Review obtains and saves a fresh signed candidate and never changes the provider. Apply uses only that still-current Review, then performs one guarded provider update and authenticated readback. Auto repeats the same checks serially at the saved cadence."
        font.pixelSize: 11
    }
    Loader {
        objectName: "review summary"
        active: panel.m.latest_signed_target_line !== ""
        visible: active
        Layout.fillWidth: true
        sourceComponent: CardText { text: panel.m.latest_signed_target_line; font.pixelSize: 11; color: Theme.text }
    }
    Loader {
        objectName: "review outcome"
        active: panel.m.automation_detail_text !== ""
        visible: active
        Layout.fillWidth: true
        sourceComponent: CardText { text: panel.m.automation_detail_text; font.pixelSize: 11; color: Theme.accent }
    }
    Loader {
        objectName: "review unavailable"
        active: panel.m.review_unavailable_text !== ""
        visible: active
        Layout.fillWidth: true
        sourceComponent: CardText { text: panel.m.review_unavailable_text; font.pixelSize: 11; color: Theme.noteText }
    }
    // The way out of a Review or Apply held for lapsed authority: renew the
    // policy rigs' signed listing, provider proof and controller here.
    Loader {
        objectName: "refresh review authority"
        active: panel.m.review_refresh_text !== ""
        visible: active
        Layout.fillWidth: true
        sourceComponent: ThemedButton {
            objectName: "refresh for review"
            text: panel.m.review_refresh_text
            enabled: !panel.busy && ["idle", "scope", "blocked", "cancelled"].indexOf(panel.m.pricing_flow_state) >= 0
            onClicked: panel.m.automatic_pricing_action("refresh-review")
        }
    }
    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        ThemedButton {
            objectName: "review"
            text: "Review (no provider change)"
            primary: true
            enabled: panel.m.can_review && !panel.busy
            Layout.fillWidth: true
            onClicked: panel.m.pricing_controls_action("review")
        }
        ThemedButton {
            objectName: "apply"
            text: "Apply reviewed price"
            enabled: panel.m.can_apply && !panel.busy && panel.m.review_reference_text !== ""
            Layout.fillWidth: true
            onClicked: panel.m.pricing_controls_action("apply")
        }
        ThemedButton {
            objectName: "stop auto"
            text: "Stop Auto"
            enabled: panel.m.can_stop_automatic  // never held back by the worker's work
            Layout.fillWidth: true
            onClicked: panel.m.pricing_controls_action("stop")
        }
    }
}
