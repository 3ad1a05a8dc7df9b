import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// The advanced detail of one rig: the observation authority, the read-only
// fields, the six-hour delivery and rental-time charts, the current rental
// and, only while the observation is verified and the active rental is
// bound exactly, the owner's rental extension review.
Rectangle {
    id: panel
    required property ShellModel shell_model
    required property RigsModel rigs_model
    required property var row
    readonly property bool verified: panel.rigs_model.observation_verified

    color: Theme.cardBackground
    border.width: 1
    border.color: Theme.cardBorder
    radius: 8
    implicitHeight: column.implicitHeight + 24
    Accessible.role: Accessible.Grouping
    Accessible.name: "Advanced detail for rig " + panel.row.rig_id

    ColumnLayout {
        id: column
        x: 12
        y: 12
        width: panel.width - 24
        spacing: 8

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            BText { text: "Advanced rig detail"; font.pixelSize: 17; font.weight: 600; Layout.fillWidth: true
                    Accessible.role: Accessible.StaticText; Accessible.name: text }
            ThemedButton {
                objectName: "fields toggle"
                text: panel.rigs_model.advanced_fields_expanded ? "Collapse fields" : "Expand fields"
                onClicked: panel.rigs_model.advanced_fields_expanded = !panel.rigs_model.advanced_fields_expanded
            }
            ThemedButton {
                objectName: "close detail"
                text: "Close"
                onClicked: {
                    panel.rigs_model.advanced_details_open = false;
                    panel.rigs_model.extension_review_ready = false;
                }
            }
        }
        BText {
            objectName: "authority"
            text: panel.verified ? "Fresh exact signed observation"
                                 : "STALE / CHANGED \u2014 last-known fields only; extension action hidden"
            font.weight: 600
            color: panel.verified ? Theme.accent : Theme.noteText
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: "Observation authority: " + text
        }
        ColumnLayout {
            objectName: "advanced fields"
            visible: panel.rigs_model.advanced_fields_expanded
            spacing: 5
            Layout.fillWidth: true
            // Listing and advertised speed read as the card's main text; what
            // the provider does not report stays muted. The measured delivery
            // and the coin prices are the figures the owner looks for, and the
            // observation line takes the authority's colour.
            CardText { objectName: "listing field"; text: panel.row.listing_text; color: Theme.text }
            CardText { text: panel.row.configured_speed_text }
            CardText { objectName: "advertised speed field"; text: panel.row.advertised_speed_text; color: Theme.text }
            CardText {
                objectName: "measured field"
                text: "Measured 5 minutes: " + panel.row.measured_5min_text + "\nMeasured 15 minutes: "
                      + panel.row.measured_15min_text + "\nMeasured 30 minutes: " + panel.row.measured_30min_text
                color: Theme.accent
                font.pixelSize: 16
                font.weight: 700
                accessible_label: "Measured delivery. 5 minutes " + panel.row.measured_5min_text + ". 15 minutes "
                                  + panel.row.measured_15min_text + ". 30 minutes " + panel.row.measured_30min_text
            }
            CardText { text: panel.row.provider_status_text }
            CardText {
                objectName: "coin prices field"
                text: "Current coin prices\n" + panel.row.coin_prices_text
                color: Theme.text
                font.pixelSize: 16
                font.weight: 700
            }
            CardText { text: panel.row.rental_term_text }
            CardText {
                objectName: "observation field"
                color: panel.verified ? Theme.accent : Theme.noteText
                font.pixelSize: 11
                text: panel.row.observation_text + "\n" + panel.rigs_model.observation_snapshot_line + "\n"
                      + panel.rigs_model.verification_guidance
                accessible_label: "Last observation and error state. " + panel.row.observation_text + ". "
                                  + panel.rigs_model.observation_snapshot_line + ". " + panel.rigs_model.verification_guidance
            }
        }
        RowLayout {
            spacing: 7
            Layout.fillWidth: true
            ThemedButton {
                objectName: "delivery graph"
                text: "Delivery graph"
                selected: panel.rigs_model.rig_graph_kind === "delivery"
                onClicked: panel.rigs_model.rig_graph_kind = "delivery"
            }
            ThemedButton {
                objectName: "rental graph"
                text: "Current rental graph"
                selected: panel.rigs_model.rig_graph_kind === "rental"
                onClicked: panel.rigs_model.rig_graph_kind = "rental"
            }
        }
        SixHourChart {
            objectName: "delivery chart"
            visible: panel.rigs_model.rig_graph_kind === "delivery"
            title: "Six-hour delivery"
            axis_caption: "Relative rate"
            samples: panel.row.delivery_samples
            selected_sample_key: panel.rigs_model.delivery_selected_sample_key
            onSelected_sample_keyChanged: if (panel.rigs_model.delivery_selected_sample_key !== selected_sample_key)
                                              panel.rigs_model.delivery_selected_sample_key = selected_sample_key
            Layout.fillWidth: true
            Layout.minimumHeight: 205
            Layout.maximumHeight: 205
        }
        SixHourChart {
            objectName: "rental chart"
            visible: panel.rigs_model.rig_graph_kind === "rental"
            title: "Current rental time remaining"
            axis_caption: "Relative minutes"
            samples: panel.row.rental_time_samples
            selected_sample_key: panel.rigs_model.rental_selected_sample_key
            onSelected_sample_keyChanged: if (panel.rigs_model.rental_selected_sample_key !== selected_sample_key)
                                              panel.rigs_model.rental_selected_sample_key = selected_sample_key
            Layout.fillWidth: true
            Layout.minimumHeight: 205
            Layout.maximumHeight: 205
        }
        ThemedButton {
            objectName: "current rental toggle"
            text: panel.rigs_model.show_current_rental ? "Hide current rental and activity" : "Show current rental and activity"
            Layout.fillWidth: true
            onClicked: panel.rigs_model.show_current_rental = !panel.rigs_model.show_current_rental
        }
        BText {
            objectName: "current rental"
            visible: panel.rigs_model.show_current_rental
            text: panel.row.current_rental_text
            font.pixelSize: 15
            font.weight: 700
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: "Current rental activity without renter identity. " + text
        }
        Loader {
            objectName: "extension slot"
            active: panel.verified && panel.row.extension_offered
            visible: active
            Layout.fillWidth: true
            sourceComponent: ColumnLayout {
                spacing: 8
                ThemedButton {
                    objectName: "extend rental"
                    text: "Extend rental time"
                    primary: true
                    Layout.fillWidth: true
                    onClicked: panel.rigs_model.extension_review_ready = true
                }
                Loader {
                    objectName: "review slot"
                    active: panel.rigs_model.extension_review_ready
                    visible: active
                    Layout.fillWidth: true
                    sourceComponent: ExtensionReviewForm {
                        shell_model: panel.shell_model
                        rigs_model: panel.rigs_model
                        row: panel.row
                    }
                }
            }
        }
    }
}
