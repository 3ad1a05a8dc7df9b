import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Brackenway.Ui

// The Pricing page: the automatic-pricing card (Turn On, progress or Stop,
// the status line, the consent panel, the target summary and list, the
// guided flow), then the advanced policy, economics and manual review
// panels behind one toggle. Everything comes from the window model; the
// page itself writes only its scroll offset and the toggles it owns.
ScrollPage {
    id: page
    required property ShellModel shell_model
    required property RigsModel rigs_model
    required property PricingModel pricing_model
    required property PolicyModel policy_model
    required property PreparationModel preparation_model
    required property HistoryModel history_model
    required property AboutModel about_model

    // Busy with a Turn On: its preparation, save or turn-on runs.
    readonly property bool busy: ["preparation", "save-policy", "turn-on"].indexOf(page.shell_model.running_command) >= 0
    // Nothing in progress: the owner is offered Turn On. Exact words only.
    readonly property var resting_words: ["idle", "scope", "blocked", "cancelled"]
    readonly property bool resting: page.resting_words.indexOf(page.preparation_model.pricing_flow_state) >= 0

    readonly property bool show_turn_on_row: !page.pricing_model.automatic_pricing_on && page.resting
    readonly property bool show_open_progress_button: !page.pricing_model.automatic_pricing_on && !page.resting
    readonly property bool show_stop_button: page.pricing_model.automatic_pricing_on
    readonly property bool show_status_line: page.pricing_model.pricing_status_text !== ""
    readonly property bool consent_asked: page.preparation_model.rig_choice_active && page.preparation_model.preparation_awaits_names
    // A consent the manual Review's refresh asks for is shown beside that
    // refresh, where the owner pressed it; Turn On's, in this card.
    readonly property bool consent_by_review: page.preparation_model.pricing_flow_state === "refreshing"
    readonly property bool show_rig_consent_panel: page.consent_asked && !page.consent_by_review
    readonly property bool show_targets_summary: targetRows.count > 0
    // The toggle stays while the list is open, so an emptied list can still be closed.
    readonly property bool show_currency_targets_toggle: targetRows.count > 0 || page.pricing_model.show_currency_targets
    readonly property bool show_ready_rig_list: page.pricing_model.show_currency_targets
    readonly property bool show_preparation_flow: page.preparation_model.rig_choice_active
    readonly property bool show_advanced: page.pricing_model.show_advanced_pricing

    // The card's inner width: page column, card and inner column padding.
    readonly property real inner_width: column.width - 48

    PricingRowCount { id: targetRows; model: page.pricing_model.pricing_target_rows }

    contentHeight: Math.max(page.height, column.implicitHeight + 16)
    offset_y: page.pricing_model.pricing_scroll_y
    onScrolled: (offset) => { page.pricing_model.pricing_scroll_y = offset; }

    // The control the owner pressed stays where it was drawn while what the
    // press brings (the guided flow above it, the consent beside it) is laid
    // out: the page scrolls by as much as the control would have moved.
    property Item held_item: null
    property real held_at: 0
    function hold(item) {
        page.held_item = item;
        page.held_at = item.mapToItem(page, 0, 0).y;
    }
    function keep_held() {
        if (!page.held_item || !page.visible) return;
        const moved = page.held_item.mapToItem(page, 0, 0).y - page.held_at;
        if (Math.abs(moved) < 0.5) return;
        const end = Math.max(page.contentHeight - page.height, 0);
        page.move_view(Math.max(0, Math.min(page.contentY + moved, end)));
    }
    // Whether `item` lies wholly inside the view; `room_above` is the view's
    // height above `item`.
    function fits_in_view(item) {
        const top = item.mapToItem(page, 0, 0).y;
        return top >= 0 && top + item.height <= page.height;
    }
    function room_above(item) { return item.mapToItem(page, 0, 0).y; }
    onConsent_by_reviewChanged: if (!page.consent_by_review) page.held_item = null
    onContentHeightChanged: page.keep_held()
    onDraggingChanged: if (page.dragging) page.held_item = null
    onFlickingChanged: if (page.flicking) page.held_item = null

    function turn_on(strategy) {
        // The flow reads these when it takes over; they are written first,
        // unless a command runs: the press is then refused and changes nothing.
        if (!page.shell_model.worker_busy) {
            page.policy_model.automatic_strategy = strategy;
            page.policy_model.rig_selection_changed = true;
            page.preparation_model.rig_choice_active = true;
        }
        page.pricing_model.automatic_pricing_action("turn-on");
    }

    ColumnLayout {
        id: column
        x: 8
        y: 8
        width: page.contentWidth - 16
        spacing: 12

        Rectangle {
            id: statusCard
            objectName: "status card"
            readonly property string heading: "Automatic pricing \u00b7 " + (page.pricing_model.automatic_pricing_on ? "On" : "Off")
            color: Theme.cardBackground
            border.width: 1
            border.color: Theme.cardBorder
            radius: 11
            Layout.fillWidth: true
            implicitHeight: cardColumn.implicitHeight + 16
            Accessible.role: Accessible.Grouping
            Accessible.name: statusCard.heading

            ColumnLayout {
                id: cardColumn
                x: 8
                y: 8
                width: statusCard.width - 16
                spacing: 8

                BText {
                    objectName: "status heading"
                    text: statusCard.heading
                    font.pixelSize: 18
                    font.weight: 600
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                    Layout.margins: 8
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                ColumnLayout {
                    id: controlColumn
                    spacing: 8
                    Layout.fillWidth: true
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    Layout.bottomMargin: 8

                    CardText {
                        objectName: "turn on explanation"
                        text: "Turn On saves the visible rig scope, strategy and bounds. Rented rigs keep their booked rate; future listing prices follow the market within your limits."
                        font.pixelSize: 11
                    }
                    Loader {
                        objectName: "turn on row"
                        active: page.show_turn_on_row
                        visible: active
                        Layout.fillWidth: true
                        Layout.minimumWidth: 244
                        sourceComponent: RowLayout {
                            spacing: 8
                            Repeater {
                                model: ["Fast", "Balanced", "Premium"]
                                delegate: ThemedButton {
                                    required property string modelData
                                    objectName: "turn on " + modelData
                                    text: "Turn On " + modelData
                                    primary: page.policy_model.automatic_strategy === modelData
                                    enabled: page.shell_model.profile_open && !page.busy && !page.pricing_model.turn_on_held
                                             && !page.shell_model.sign_in_needed
                                    Layout.fillWidth: true
                                    onClicked: page.turn_on(modelData)
                                }
                            }
                        }
                    }
                    Loader {
                        objectName: "pricing sign in slot"
                        active: page.shell_model.sign_in_needed
                        visible: active
                        Layout.fillWidth: true
                        sourceComponent: SignInOffer {
                            shell_model: page.shell_model
                            button_name: "pricing sign in"
                            reason: "Not signed in: Turn On, Review and the refresh they need wait for the account session."
                        }
                    }
                    Loader {
                        objectName: "open progress"
                        active: page.show_open_progress_button
                        visible: active
                        Layout.fillWidth: true
                        sourceComponent: ThemedButton {
                            text: "Open automatic pricing progress"
                            primary: true
                            onClicked: page.preparation_model.rig_choice_active = true
                        }
                    }
                    Loader {
                        objectName: "stop automatic"
                        active: page.show_stop_button
                        visible: active
                        Layout.fillWidth: true
                        sourceComponent: ThemedButton {
                            text: "Stop automatic pricing"
                            // Never held back by the worker's work: Stop reaches a
                            // cycle, a wait or a preparation as it runs.
                            enabled: page.pricing_model.can_stop_automatic
                            onClicked: page.pricing_model.pricing_controls_action("stop")
                        }
                    }
                    Loader {
                        objectName: "automatic status"
                        active: page.show_status_line
                        visible: active
                        Layout.fillWidth: true
                        sourceComponent: CardText {
                            text: page.pricing_model.pricing_status_text
                            color: page.pricing_model.automatic_pricing_on || page.pricing_model.can_turn_on ? Theme.accent : Theme.noteText
                            accessible_label: "Automatic pricing current status: " + text
                        }
                    }
                    Loader {
                        id: consentPanel
                        objectName: "consent panel"
                        active: page.show_rig_consent_panel
                        visible: active
                        Layout.fillWidth: true
                        sourceComponent: PricingConsentPanel {
                            shell_model: page.shell_model
                            pricing_model: page.pricing_model
                            preparation_model: page.preparation_model
                        }
                        // A consent asked for from further down the page (a
                        // Review's refresh) is scrolled into view once laid out.
                        onLoaded: consentScroll.restart()
                    }
                    Timer {
                        id: consentScroll
                        interval: 50
                        onTriggered: page.bring_into_view(consentPanel)
                    }
                    Loader {
                        objectName: "targets summary"
                        active: page.show_targets_summary
                        visible: active
                        Layout.fillWidth: true
                        sourceComponent: CardText {
                            readonly property int ready: page.pricing_model.targets_ready_count
                            readonly property int refreshing: page.pricing_model.targets_refreshing_count
                            readonly property int waiting: page.pricing_model.targets_waiting_count
                            // Targets, not rigs: the flow below counts the rigs ready for a snapshot.
                            text: "Pricing targets: " + ready + " Ready \u00b7 " + refreshing + " Refreshing \u00b7 "
                                  + waiting + " Waiting"
                            color: Theme.text
                            accessible_label: "Automatic pricing targets: " + ready + " ready, " + refreshing
                                              + " refreshing and " + waiting + " waiting"
                        }
                    }
                    Loader {
                        objectName: "currency targets toggle"
                        active: page.show_currency_targets_toggle
                        visible: active
                        Layout.fillWidth: true
                        sourceComponent: ThemedButton {
                            text: page.pricing_model.show_currency_targets ? "Hide currency targets"
                                                               : "Show currency targets (" + targetRows.count + ")"
                            onClicked: page.pricing_model.show_currency_targets = !page.pricing_model.show_currency_targets
                        }
                    }
                    Loader {
                        objectName: "ready rig list"
                        active: page.show_ready_rig_list
                        visible: active
                        Layout.fillWidth: true
                        Layout.minimumWidth: 50
                        Layout.preferredHeight: page.shell_model.compact_layout ? 150 : 230
                        sourceComponent: Flickable {
                            id: list
                            clip: true
                            boundsBehavior: Flickable.StopAtBounds
                            contentWidth: width
                            contentHeight: Math.max(height, cards.implicitHeight + 16)
                            ScrollBar.vertical: ScrollBar { objectName: "ready rig list bar"; policy: ScrollBar.AsNeeded
                                                            implicitWidth: 14 }
                            Accessible.role: Accessible.List
                            Accessible.name: "Ready rig list"
                            ColumnLayout {
                                id: cards
                                x: 8
                                y: 8
                                width: list.width - 16
                                spacing: 7
                                Repeater {
                                    objectName: "target cards"
                                    model: page.pricing_model.pricing_target_rows
                                    delegate: PricingTargetCard { objectName: "target card"; Layout.fillWidth: true }
                                }
                            }
                        }
                    }
                    Loader {
                        objectName: "guided flow"
                        active: page.show_preparation_flow
                        visible: active
                        Layout.fillWidth: true
                        sourceComponent: PricingGuidedFlow {
                            shell_model: page.shell_model
                            rigs_model: page.rigs_model
                            pricing_model: page.pricing_model
                            policy_model: page.policy_model
                            preparation_model: page.preparation_model
                            history_model: page.history_model
                            about_model: page.about_model
                        }
                    }
                }
            }
        }
        ThemedButton {
            objectName: "advanced toggle"
            text: page.pricing_model.show_advanced_pricing ? "Hide advanced/manual controls" : "Advanced/manual controls"
            Layout.fillWidth: true
            onClicked: page.pricing_model.show_advanced_pricing = !page.pricing_model.show_advanced_pricing
        }
        Loader {
            objectName: "policy form"
            active: page.show_advanced
            visible: active
            Layout.fillWidth: true
            sourceComponent: PricingPolicyForm {
                shell_model: page.shell_model
                rigs_model: page.rigs_model
                pricing_model: page.pricing_model
                policy_model: page.policy_model
            }
        }
        Loader {
            objectName: "economics panel"
            active: page.show_advanced
            visible: active
            Layout.fillWidth: true
            sourceComponent: PricingEconomicsPanel {
                shell_model: page.shell_model
                rigs_model: page.rigs_model
                pricing_model: page.pricing_model
                policy_model: page.policy_model
            }
        }
        Loader {
            objectName: "manual review panel"
            active: page.show_advanced
            visible: active
            Layout.fillWidth: true
            Layout.minimumWidth: 296
            sourceComponent: PricingReviewPanel {
                id: reviewPanel
                shell_model: page.shell_model
                pricing_model: page.pricing_model
                preparation_model: page.preparation_model
                show_consent: page.consent_asked && page.consent_by_review
                onRefresh_pressed: (button) => page.hold(button)
                onMoved: page.keep_held()
                onConsent_shown: (card, button) => {
                    // Beside the refresh: under it when it fits in the view,
                    // else over it when that has room.
                    if (!page.fits_in_view(card) && page.room_above(button) >= card.height + 16) {
                        reviewPanel.consent_above = true;
                    }
                }
            }
            onYChanged: page.keep_held()
        }
    }
}
