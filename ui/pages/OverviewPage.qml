import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// Overview: the owner account with the live details of every owned rig, and
// "Your rigs" with the selection, the refresh of the selected rigs and each
// rig's detail card. The page keeps its offset in `overview_scroll_y`.
ScrollPage {
    id: page
    required property ShellModel shell_model
    required property RigsModel rigs_model
    required property PricingModel pricing_model

    contentHeight: Math.max(page.height, cards.implicitHeight + 16)
    offset_y: page.rigs_model.overview_scroll_y
    onScrolled: (offset) => { page.rigs_model.overview_scroll_y = offset; }

    ColumnLayout {
        id: cards
        x: 8
        y: 8
        width: page.contentWidth - 16
        spacing: 12

        OverviewOwnerCard { shell_model: page.shell_model; rigs_model: page.rigs_model; Layout.fillWidth: true }
        OverviewRigsCard {
            shell_model: page.shell_model
            rigs_model: page.rigs_model
            pricing_model: page.pricing_model
            Layout.fillWidth: true
        }
    }
}
