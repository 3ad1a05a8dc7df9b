import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// One chosen rig: its selection switch (which always shows the row's
// selection, never its own), its automatic-pricing summary and the button
// that opens its advanced detail. Opening another rig's detail starts that
// rig's review inputs and chart selections afresh.
Rectangle {
    id: card
    objectName: "rig detail card"
    required property ShellModel shell_model
    required property RigsModel rigs_model
    required property int index
    required property string rig_id
    required property bool eligible
    required property bool selected

    function text_at(model, i) {
        return model && i < model.rowCount() ? model.data(model.index(i, 0), 0) : "";
    }
    readonly property string label: card.text_at(card.rigs_model.chosen_rig_labels, card.index)
    readonly property string pricing: card.text_at(card.rigs_model.chosen_rig_pricing, card.index)
    readonly property bool detailShown: card.rigs_model.advanced_details_open && card.rigs_model.advanced_details_rig === card.rig_id

    color: card.detailShown ? Theme.selectedCardBackground : Theme.windowBackground
    border.width: 1
    border.color: card.detailShown ? Theme.selectedCardBorder : Theme.cardBorder
    radius: 8
    implicitHeight: Math.max(row.implicitHeight + 16, 62)
    Accessible.ignored: true

    RowLayout {
        id: row
        x: 8
        y: 8
        width: card.width - 16
        spacing: 8

        ColumnLayout {
            spacing: 4
            Layout.fillWidth: true
            ToggleSwitch {
                id: selectionSwitch
                objectName: "rig switch"
                text: card.label + (card.eligible ? " \u00b7 ready for snapshot" : " \u00b7 verify / acquire control first")
                checked: card.selected
                enabled: ["refresh-observation", "preparation"].indexOf(card.shell_model.running_command) < 0 && (card.eligible || card.selected)
                onToggled: {
                    card.rigs_model.rig_selection_action("single", card.rig_id, !card.selected);
                    selectionSwitch.checked = Qt.binding(() => card.selected);
                }
            }
            CardText {
                objectName: "rig pricing"
                text: card.pricing
                font.pixelSize: 10
                accessible_label: "Rig " + card.rig_id + " automatic pricing: " + text
            }
        }
        ThemedButton {
            objectName: "rig details"
            text: card.detailShown ? "Selected detail" : "Rig details"
            // One such button per chosen rig: a screen reader hears which.
            accessible_label: text + " for rig " + card.rig_id
            selected: card.detailShown
            onClicked: {
                if (card.rigs_model.advanced_details_rig !== card.rig_id) {
                    card.rigs_model.extension_review_ready = false;
                    card.rigs_model.delivery_selected_sample_key = "";
                    card.rigs_model.rental_selected_sample_key = "";
                    card.rigs_model.extension_hours_input = "1";
                    card.rigs_model.extension_minutes_input = "0";
                }
                card.rigs_model.advanced_details_rig = card.rig_id;
                card.rigs_model.advanced_details_open = true;
            }
        }
    }
}
