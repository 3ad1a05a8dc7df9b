import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// Rentals: the owner's rentals from the same owner read Overview shows, the
// running ones first, then the owned rigs without a running rental. Read
// only; the page writes back its scroll offset alone.
ScrollPage {
    id: page
    required property ShellModel shell_model
    required property RigsModel rigs_model
    required property RentalsModel rentals_model

    contentHeight: Math.max(page.height, cards.implicitHeight + 16)
    offset_y: page.rentals_model.rentals_scroll_y
    onScrolled: (offset) => { page.rentals_model.rentals_scroll_y = offset; }

    ColumnLayout {
        id: cards
        x: 8
        y: 8
        width: page.contentWidth - 16
        spacing: 12

        PageCard {
            objectName: "running rentals"
            heading: "Running rentals"
            Layout.fillWidth: true

            CardText {
                objectName: "rentals empty"
                visible: page.rentals_model.running_rental_count === 0
                text: !page.shell_model.credentials_saved ? "Save validated API credentials to load your rentals."
                    : rows.count === 0 ? "No owned rigs were returned by the latest complete read."
                    : "None of your rigs is rented right now."
            }
            Repeater {
                id: runningRows
                model: page.rigs_model.live_rig_rows
                delegate: RentalEntry {
                    required property var model
                    objectName: "rental row"
                    visible: model.running
                    rig_title: model.label
                    rental: model.rental
                    price: model.listing_price
                }
            }
        }
        PageCard {
            objectName: "rigs not rented"
            heading: "Rigs without a running rental"
            visible: rows.count > page.rentals_model.running_rental_count
            Layout.fillWidth: true

            Repeater {
                id: rows
                model: page.rigs_model.live_rig_rows
                delegate: RentalEntry {
                    required property var model
                    objectName: "idle rig row"
                    visible: !model.running
                    rig_title: model.label
                    rental: model.rental
                    price: model.listing_price
                }
            }
        }
        CardText {
            text: "Read from your MiningRigRentals account by the latest owner refresh; nothing here changes a rental or a listing."
            font.pixelSize: 11
        }
    }
}
