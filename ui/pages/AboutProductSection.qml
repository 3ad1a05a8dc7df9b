import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// Product information: the full name and a short constant product text;
// the page address in it is plain text, not a link.
AboutSection {
    id: section
    required property AboutModel about_model
    heading: "Velmorant Brackenway"
    offset_y: section.about_model.product_information_scroll_y
    onScrolled: (offset) => { section.about_model.product_information_scroll_y = offset; }

    CardText {
        objectName: "product text"
        text: ["Automatic pricing for MiningRigRentals", "", "Designed and made by Velmorant",
               section.about_model.download_page_address, "", "Your MiningRigRentals credentials remain local."].join("\n")
        wrapMode: Text.Wrap
    }
}
