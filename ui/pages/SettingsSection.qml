import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// One Settings section: a scrolling page holding a single titled card whose
// offset is kept in the window property the embedder binds.
ScrollPage {
    id: section
    property string heading: ""
    default property alias content: card.content

    contentHeight: Math.max(section.height, card.implicitHeight + 16)

    PageCard {
        id: card
        x: 8
        y: 8
        width: section.contentWidth - 16
        heading: section.heading
    }
}
