import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// A chosen-rig card of the guided flow and the policy form: a switch naming
// the rig and whether it is chosen, with a status line below. Flipping it
// asks the window to add or drop the rig; the switch then shows the
// window's row again, so it never shows a choice the window did not take.
// Label and status are the entries of the window's two text lists at the
// card's row; a missing entry reads as empty.
Rectangle {
    id: card
    required property ShellModel shell_model
    required property RigsModel rigs_model
    required property int row
    required property string rig_id
    required property bool selected
    property string label_suffix: ""
    readonly property string label: card.text_at(card.rigs_model.chosen_rig_labels) + card.label_suffix
    readonly property string status: card.text_at(card.rigs_model.chosen_rig_pricing)
    property bool wrap_label: true
    // The policy form changes the saved scope and needs the open profile; the
    // guided flow only chooses rigs, so there a command in flight alone stops it.
    property bool needs_profile: true

    function text_at(list) {
        if (!list || card.row < 0 || card.row >= list.rowCount()) return "";
        return list.data(list.index(card.row, 0)) ?? "";
    }

    width: 270
    implicitHeight: cardColumn.implicitHeight + 12
    color: "#0b1712"
    border.width: 1
    border.color: Theme.cardBorder
    radius: 7

    ColumnLayout {
        id: cardColumn
        x: 6
        y: 6
        width: card.width - 12
        spacing: 4

        ToggleSwitch {
            id: choice
            objectName: "rig choice " + card.rig_id
            text: card.label
            checked: card.selected
            wrap_label: card.wrap_label
            enabled: (card.shell_model.profile_open || !card.needs_profile) && card.shell_model.running_command !== "preparation"
            Layout.fillWidth: true
            onToggled: (value) => {
                card.rigs_model.rig_selection_action("single", card.rig_id, value);
                choice.checked = Qt.binding(() => card.selected);
            }
        }
        CardText {
            objectName: "rig status"
            text: card.status
            font.pixelSize: 10
        }
    }
}
