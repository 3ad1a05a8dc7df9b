import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Brackenway.Ui

// Anonymous public observations of the marketplace for one market currency:
// the feed status, the currency and HTTP connection choices, the currency's
// summary, its listings (or a note while none are cached) and a reminder
// that public data is partial. Everything comes from the window model; the
// page writes back only its scroll offsets and raises the two choice
// callbacks. Public texts are shown as plain text.
ScrollPage {
    id: page
    required property ShellModel shell_model
    required property MarketModel market_model

    // A currency chosen while a command runs waits for it; the connections
    // are off only while their own save runs.
    readonly property bool can_act: page.shell_model.profile_open
    readonly property var listings: page.market_model.visible_market_rows

    contentHeight: Math.max(page.height, card.implicitHeight + 16)
    offset_y: page.market_model.market_scroll_y
    onScrolled: (offset) => { page.market_model.market_scroll_y = offset; }

    // The listings flow in the page itself, so the list's own scroll offset
    // is how far the page stands past the list's top: 0 while that top
    // shows, negative below it. Scrolling the page writes it back; a new
    // value from the window model (the workspace writes 0 when the market
    // currency changes) scrolls the page to it once the new rows are laid
    // out, so a switch always shows the top of the new list.
    property bool listing_offset_pending: false
    property real listing_offset_wanted: 0
    property real listing_offset_target: -1
    function listing_top() { return stack.mapToItem(page.contentItem, 0, 0).y; }
    function listing_offset() { return page.counted > 0 ? -Math.max(0, page.contentY - page.listing_top()) : 0; }
    function show_listing_offset() {
        const top = page.listing_top();
        const wanted = page.listing_offset_wanted;
        const end = Math.max(page.contentHeight - page.height, 0);
        const target = Math.max(0, Math.min(wanted < 0 ? top - wanted : Math.min(page.contentY, top), end));
        // Done once the layout stopped moving the list under the target.
        if (target === page.listing_offset_target && Math.abs(page.contentY - target) < 0.5) {
            page.listing_offset_pending = false;
            page.listing_offset_target = -1;
            return;
        }
        page.listing_offset_target = target;
        page.restoring = false;
        page.contentY = target;
    }
    onContentYChanged: {
        if (!page.visible || page.listing_offset_pending) return;
        const offset = page.listing_offset();
        if (offset !== page.market_model.market_listing_scroll_y) page.market_model.market_listing_scroll_y = offset;
    }
    Connections {
        target: page.market_model
        function onMarket_listing_scroll_yChanged() {
            const wanted = page.market_model.market_listing_scroll_y;
            if (!page.listing_offset_pending && wanted === page.listing_offset()) return;
            page.listing_offset_wanted = wanted;
            page.listing_offset_pending = true;
        }
    }
    Timer {
        interval: 16
        repeat: true
        running: page.listing_offset_pending
        onTriggered: page.show_listing_offset()
    }

    // The row count follows inserts and removals, not only a new model.
    Connections {
        target: page.listings
        ignoreUnknownSignals: true
        function onRowsInserted() { page.recount(); }
        function onRowsRemoved() { page.recount(); }
        function onModelReset() { page.recount(); }
    }
    property int counted: 0
    function recount() { page.counted = page.listings ? page.listings.rowCount() : 0; }
    onListingsChanged: page.recount()
    Component.onCompleted: page.recount()

    PageCard {
        id: card
        objectName: "public market"
        heading: "Public market"
        x: 8
        y: 8
        width: page.contentWidth - 16
        // Fills the visible height when its content is shorter.
        height: Math.max(page.contentHeight - 16, implicitHeight)

        CardText {
            objectName: "feed status"
            text: page.market_model.market_feed_status
        }
        Loader {
            objectName: "market sign in slot"
            active: page.shell_model.sign_in_needed
            visible: active
            Layout.fillWidth: true
            sourceComponent: SignInOffer { shell_model: page.shell_model; button_name: "market sign in" }
        }
        CardText {
            objectName: "market subtitle"
            text: "Anonymous public observations for the selected currency \u00b7 prices per day in your rigs' hash unit where known"
            font.pixelSize: 12
        }
        BText {
            objectName: "currency label"
            text: "Market currency"
            font.weight: 600
            color: Theme.text
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        ColumnLayout {
            id: currencyBlock
            objectName: "currency block"
            Layout.fillWidth: true
            Layout.margins: 8
            spacing: 6
            Repeater {
                model: [["BTC", "LTC", "ETH"], ["DOGE", "BCH"]]
                // The row takes the block's width and its buttons share it
                // (down to their own minimum): the page never scrolls sideways.
                delegate: RowLayout {
                    required property var modelData
                    Layout.margins: 8
                    Layout.fillWidth: true
                    spacing: 6
                    Repeater {
                        model: modelData
                        delegate: ThemedButton {
                            required property string modelData
                            // Exact comparison: "btc" selects nothing.
                            readonly property bool shown: modelData === page.market_model.market_currency
                            readonly property string word: shown ? "Selected" : "Not selected"
                            objectName: "currency " + modelData
                            text: modelData + " \u00b7 " + word
                            accessible_label: "Market currency " + modelData + ", " + word
                            selected: shown
                            checkable: true
                            enabled: page.can_act
                            Layout.fillWidth: true
                            Layout.maximumWidth: implicitWidth
                            onClicked: page.market_model.market_display_currency_changed(modelData)
                        }
                    }
                }
            }
        }
        CardText {
            objectName: "currency note"
            text: "This display choice does not change automatic-pricing currencies."
            font.pixelSize: 11
        }
        ColumnLayout {
            objectName: "connections block"
            Layout.fillWidth: true
            Layout.margins: 8
            spacing: 5
            // One choice among the buttons below: a screen reader names
            // the group before "Auto", "1" ... "8".
            Accessible.role: Accessible.Grouping
            Accessible.name: "HTTP connections"
            BText {
                objectName: "connections label"
                text: "HTTP connections"
                color: Theme.text
                Accessible.ignored: true
            }
            Repeater {
                // The value comes from the position, never from the label:
                // "Auto" is 0 and the second row continues at 5.
                model: [{ first: 0, labels: ["Auto", "1", "2", "3", "4"] }, { first: 5, labels: ["5", "6", "7", "8"] }]
                delegate: RowLayout {
                    id: connectionRow
                    required property var modelData
                    Layout.margins: 8
                    spacing: 5
                    Repeater {
                        model: connectionRow.modelData.labels
                        delegate: ThemedButton {
                            required property string modelData
                            required property int index
                            readonly property int value: connectionRow.modelData.first + index
                            objectName: "connections " + modelData
                            text: modelData
                            selected: page.market_model.public_connections_choice === value
                            checkable: true
                            enabled: page.can_act && page.shell_model.running_command !== "public-connections"
                            onClicked: page.market_model.public_connections_chosen(value)
                        }
                    }
                }
            }
        }
        CardText {
            objectName: "connections status"
            text: page.market_model.market_connections_text
            font.pixelSize: 12
        }
        Repeater {
            model: page.market_model.visible_market_summary_rows
            delegate: Item {
                id: summary
                required property var model
                objectName: "market summary"
                Layout.fillWidth: true
                implicitHeight: summaryLines.implicitHeight + 16
                ColumnLayout {
                    id: summaryLines
                    x: 8
                    y: 8
                    width: summary.width - 16
                    spacing: 8
                    BText {
                        objectName: "summary headline"
                        text: summary.model.currency + " \u00b7 " + summary.model.summary
                        color: Theme.text
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    BText {
                        objectName: "summary marketplace figures"
                        visible: text !== ""
                        text: summary.model.marketplace_figures || ""
                        color: Theme.text
                        font.pixelSize: 12
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    BText {
                        objectName: "summary estimate"
                        visible: (summary.model.display_estimate || "") !== ""
                        text: "(" + (summary.model.display_estimate || "") + ")"
                        color: Theme.accent
                        font.pixelSize: 13
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    BText {
                        objectName: "summary observation"
                        text: summary.model.observation_age
                        color: Theme.mutedText
                        font.pixelSize: 11
                        elide: Text.ElideNone
                        clip: true
                        Layout.fillWidth: true
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
        }
        // Written only while no listing is shown: a hidden item still holds
        // its text for whatever reads the window's tree.
        CardText {
            objectName: "no listings"
            visible: page.counted === 0
            text: page.counted === 0
                  ? "No " + page.market_model.market_currency + " listings are cached yet. Public refresh continues automatically."
                  : ""
            Accessible.ignored: !visible
            font.pixelSize: 11
        }
        // The entries flow in the page itself, which scrolls: a box that
        // scrolled inside the scrolling page cut its top entry off. The
        // page keeps the list's offset (above).
        ColumnLayout {
            id: stack
            objectName: "listing list"
            visible: page.counted > 0
            Layout.fillWidth: true
            Layout.minimumWidth: 50
            spacing: 8
            Repeater {
                model: page.listings
                delegate: MarketListingEntry {
                    required property var model
                    objectName: "listing entry"
                    Layout.fillWidth: true
                    rig_id: model.rig_id
                    rig_name: model.rig_name
                    rig_label: model.rig_label
                    currency: model.currency
                    price: model.price
                    price_unit: model.price_unit
                    owner_unit_price: model.owner_unit_price
                    estimate: model.display_estimate
                    hashrate: model.advertised_hashrate
                    speeds: model.speeds
                    rental_hours: model.rental_hours
                    availability: model.availability
                    observation: model.observation_age
                    refresh_pending: model.refresh_pending
                }
            }
        }
        CardText {
            objectName: "partial notice"
            text: "Public observations may be partial. Account status and price changes require separate verified account data."
            font.pixelSize: 11
        }
    }
}
