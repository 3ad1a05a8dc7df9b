import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// Manual Review, Apply and Stop: Review fetches a signed candidate and
// changes nothing at the marketplace; Apply writes exactly that candidate.
PricingPanel {
    id: panel
    required property ShellModel shell_model
    required property PricingModel pricing_model
    required property PreparationModel preparation_model
    // Busy with the reviewed price: its Review or Apply runs.
    readonly property bool busy: ["review", "apply"].indexOf(panel.shell_model.running_command) >= 0
    // The consent its refresh asks for, shown here beside the refresh.
    property bool show_consent: false
    property bool consent_above: false
    onShow_consentChanged: if (!panel.show_consent) panel.consent_above = false
    // The refresh was pressed; something of the panel moved on the page;
    // the consent card was laid out beside the refresh.
    signal refresh_pressed(Item button)
    signal moved()
    signal consent_shown(Item card, Item button)

    objectName: "manual review"
    title: "Advanced manual Review, Apply and Auto stop"
    Layout.minimumWidth: 296

    CardText {
        text: "Review obtains and saves a fresh signed candidate and never changes the provider. Apply uses only that still-current Review, then performs one guarded provider update and authenticated readback. Auto repeats the same checks serially at the saved cadence."
        font.pixelSize: 11
    }
    Loader {
        objectName: "review summary"
        active: panel.pricing_model.latest_signed_target_line !== ""
        visible: active
        Layout.fillWidth: true
        sourceComponent: CardText { text: panel.pricing_model.latest_signed_target_line; font.pixelSize: 11; color: Theme.text }
    }
    Loader {
        objectName: "review outcome"
        active: panel.pricing_model.automation_detail_text !== ""
        visible: active
        Layout.fillWidth: true
        sourceComponent: CardText { text: panel.pricing_model.automation_detail_text; font.pixelSize: 11; color: Theme.accent }
    }
    Loader {
        objectName: "review unavailable"
        active: panel.pricing_model.review_unavailable_text !== ""
        visible: active
        Layout.fillWidth: true
        sourceComponent: CardText { text: panel.pricing_model.review_unavailable_text; font.pixelSize: 11; color: Theme.noteText }
    }
    Component {
        id: consentCard
        PricingConsentPanel {
            shell_model: panel.shell_model
            pricing_model: panel.pricing_model
            preparation_model: panel.preparation_model
        }
    }
    Loader {
        objectName: "review consent above"
        active: panel.show_consent && panel.consent_above
        visible: active
        Layout.fillWidth: true
        sourceComponent: consentCard
        onYChanged: panel.moved()
        onHeightChanged: panel.moved()
    }
    // The way out of a Review or Apply held for lapsed authority: renew the
    // policy rigs' signed listing, provider proof and controller here.
    Loader {
        id: refreshSlot
        objectName: "refresh review authority"
        active: panel.pricing_model.review_refresh_text !== "" && !panel.shell_model.sign_in_needed
        visible: active
        Layout.fillWidth: true
        sourceComponent: ThemedButton {
            objectName: "refresh for review"
            text: panel.pricing_model.review_refresh_text
            // The refresh ends at the owner's consent to the signed names.
            leads_to: ["consent switch"]
            enabled: panel.shell_model.running_command !== "preparation" && ["idle", "scope", "blocked", "cancelled"].indexOf(panel.preparation_model.pricing_flow_state) >= 0
            onClicked: {
                panel.refresh_pressed(refreshSlot);
                panel.pricing_model.automatic_pricing_action("refresh-review");
            }
        }
        onYChanged: panel.moved()
    }
    // Without an account session the refresh cannot run: Sign in first.
    Loader {
        objectName: "review sign in slot"
        active: panel.pricing_model.review_refresh_text !== "" && panel.shell_model.sign_in_needed
        visible: active
        Layout.fillWidth: true
        sourceComponent: SignInOffer { shell_model: panel.shell_model; button_name: "review sign in" }
    }
    Loader {
        id: consentBelow
        objectName: "review consent"
        active: panel.show_consent && !panel.consent_above
        visible: active
        Layout.fillWidth: true
        sourceComponent: consentCard
        onLoaded: consentPlace.restart()
        onHeightChanged: if (active) consentPlace.restart()
    }
    // Once laid out (and again as it grows with the signed names), the card
    // is placed where the owner can see it.
    Timer {
        id: consentPlace
        interval: 50
        onTriggered: if (consentBelow.item) panel.consent_shown(consentBelow, refreshSlot)
    }
    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        ThemedButton {
            objectName: "review"
            text: "Review (no provider change)"
            primary: true
            enabled: panel.pricing_model.can_review && !panel.busy
            Layout.fillWidth: true
            onClicked: panel.pricing_model.pricing_controls_action("review")
        }
        ThemedButton {
            objectName: "apply"
            text: "Apply reviewed price"
            // A used Review greys Apply: the next step is a new Review, or
            // first the refresh it needs.
            leads_to: ["refresh for review", "review"]
            enabled: panel.pricing_model.can_apply && !panel.busy && panel.pricing_model.review_reference_text !== ""
            Layout.fillWidth: true
            onClicked: panel.pricing_model.pricing_controls_action("apply")
        }
        ThemedButton {
            objectName: "stop auto"
            text: "Stop Auto"
            enabled: panel.pricing_model.can_stop_automatic  // never held back by the worker's work
            Layout.fillWidth: true
            onClicked: panel.pricing_model.pricing_controls_action("stop")
        }
    }
}
