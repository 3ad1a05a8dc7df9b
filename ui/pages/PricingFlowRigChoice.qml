import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Brackenway.Ui

// The rig choice block of the guided flow: a sideways strip of chosen-rig
// cards, then the owner's latest status per rig, read-only. A blocked rig
// stays in the strip until the owner removes it.
ColumnLayout {
    id: block
    required property ShellModel shell_model
    required property RigsModel rigs_model
    spacing: 8

    PricingRowCount { id: cards; model: block.rigs_model.chosen_rig_rows }
    PricingRowCount { id: owners; model: block.rigs_model.live_rig_rows }

    PricingFlowLine {
        text: "Choose 1, several, or 50+ rigs. A blocked rig remains chosen until you remove it or complete the shown prerequisite."
        color: Theme.mutedText
    }
    Flickable {
        id: strip
        objectName: "rig strip"
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Layout.fillWidth: true
        Layout.preferredHeight: 140
        contentWidth: Math.max(width, 16 + 270 * cards.count + 8 * Math.max(cards.count - 1, 0))
        contentHeight: height
        ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded; implicitHeight: 14 }
        Row {
            x: 8
            y: 8
            spacing: 8
            Repeater {
                model: block.rigs_model.chosen_rig_rows
                delegate: PricingRigCard {
                    required property var model
                    required property int index
                    objectName: "flow rig card"
                    shell_model: block.shell_model; rigs_model: block.rigs_model
                    rig_id: model.rig_id ?? ""
                    selected: model.selected ?? false
                    row: index
                    label_suffix: (model.eligible ?? false) ? " \u00b7 ready" : " \u00b7 needs preparation"
                    needs_profile: false
                    height: 124
                }
            }
        }
    }
    Loader {
        objectName: "owner status heading"
        active: owners.count > 0
        visible: active
        Layout.fillWidth: true
        sourceComponent: PricingFlowLine { text: "Latest owner status (read-only):"; color: "#bbd3be" }
    }
    Repeater {
        model: block.rigs_model.live_rig_rows
        delegate: PricingFlowLine {
            required property var model
            objectName: "owner status line"
            text: "Rig " + (model.rig_id ?? "") + " \u00b7 " + (model.status ?? "")
            color: Theme.mutedText
        }
    }
}
