import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// One rig of the verified listing snapshot: a header, four summary lines,
// its rentals, and on demand the advanced panel. Which rig is open lives in
// the window, so a refresh of the rows keeps the panel, its focus and its
// chart selection.
Rectangle {
    id: disclosure
    required property ShellModel shell_model
    required property RigsModel rigs_model
    required property string rig_id
    required property string rig_name
    required property string rig_label
    required property string status_summary_text
    required property string advertised_text
    required property string price_lines_text
    required property string rental_limits_text
    required property string rentals_text
    required property string listing_text
    required property string configured_speed_text
    required property string advertised_speed_text
    required property string measured_5min_text
    required property string measured_15min_text
    required property string measured_30min_text
    required property string provider_status_text
    required property string coin_prices_text
    required property string rental_term_text
    required property string observation_text
    required property string current_rental_text
    required property string extension_readiness_text
    required property var delivery_samples
    required property var rental_time_samples
    required property bool extension_offered

    readonly property bool expanded: disclosure.rigs_model.advanced_details_open && disclosure.rigs_model.advanced_details_rig === disclosure.rig_id

    // Opening another rig's detail starts its review inputs and chart
    // selections afresh.
    function open_detail() {
        if (disclosure.rigs_model.advanced_details_rig !== disclosure.rig_id) {
            disclosure.rigs_model.extension_review_ready = false;
            disclosure.rigs_model.delivery_selected_sample_key = "";
            disclosure.rigs_model.rental_selected_sample_key = "";
            disclosure.rigs_model.extension_hours_input = "1";
            disclosure.rigs_model.extension_minutes_input = "0";
        }
        disclosure.rigs_model.advanced_details_rig = disclosure.rig_id;
        disclosure.rigs_model.advanced_details_open = true;
    }

    color: Theme.windowBackground
    border.width: 1
    border.color: Theme.cardBorder
    radius: 8
    implicitHeight: column.implicitHeight + 20
    Accessible.role: Accessible.Grouping
    Accessible.name: "Advanced rig " + disclosure.rig_id

    ColumnLayout {
        id: column
        x: 10
        y: 10
        width: disclosure.width - 20
        spacing: 5

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            BText {
                objectName: "advanced header"
                text: disclosure.rig_label
                font.pixelSize: 18
                font.weight: 700
                color: Theme.selectedText
                elide: Text.ElideRight
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            ThemedButton {
                objectName: "advanced toggle"
                text: disclosure.expanded ? "Hide details" : "Advanced details"
                selected: disclosure.expanded
                onClicked: disclosure.expanded ? (disclosure.rigs_model.advanced_details_open = false) : disclosure.open_detail()
            }
        }
        CardText { objectName: "status summary"; text: disclosure.status_summary_text; color: Theme.accent }
        BText { text: disclosure.advertised_text; font.pixelSize: 16; font.weight: 700; wrapMode: Text.WordWrap
                Layout.fillWidth: true; Accessible.role: Accessible.StaticText; Accessible.name: text }
        BText { objectName: "price lines"; text: disclosure.price_lines_text; visible: text !== ""
                font.pixelSize: 16; font.weight: 700
                wrapMode: Text.WordWrap; Layout.fillWidth: true
                Accessible.role: Accessible.StaticText; Accessible.name: text }
        CardText { text: disclosure.rental_limits_text; font.pixelSize: 12 }
        BText {
            objectName: "rentals note"
            visible: disclosure.rentals_text !== ""
            text: disclosure.rentals_text
            font.pixelSize: 15
            font.weight: 700
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Loader {
            objectName: "panel slot"
            active: disclosure.expanded
            visible: active
            Layout.fillWidth: true
            sourceComponent: AdvancedRigPanel {
                shell_model: disclosure.shell_model
                rigs_model: disclosure.rigs_model
                row: disclosure
            }
        }
    }
}
