import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Brackenway.Ui

// The one top-level window: sidebar with brand, navigation and display
// currency; content column with header, the page of the selected tab and
// the status line. Everything it shows comes from the window model `m`: its
// shell model here, and one model per page handed to the page that reads it.
Window {
    id: root
    required property WindowModel m

    readonly property var tabLabels: ["Overview", "Market", "Rentals", "Pricing", "History", "Activity",
                                      "Settings", "Help", "About"]
    readonly property var currencyEntries: ["USD \u00b7 US dollar ($)", "EUR \u00b7 Euro (\u20ac)",
                                           "GBP \u00b7 British pound (\u00a3)"]
    // Anything but the two other codes, the empty text included, shows USD.
    readonly property int currencyIndex: root.m.shell.display_currency === "EUR" ? 1
                                       : root.m.shell.display_currency === "GBP" ? 2 : 0
    readonly property int inset: root.m.shell.compact_layout ? 12 : 24

    title: root.m.shell.product_name
    width: 1100
    height: 750
    minimumWidth: 640
    minimumHeight: 440
    color: Theme.windowBackground
    visible: false

    // A button's press, told to the focus keeper (where it leads the focus).
    function note_press(control) { focusKeeper.note_press(control); }

    // A page changed while the focus was on the page left (a screen
    // reader's press of a side menu tab leaves the focus where it was):
    // the focus goes to the tab of the page shown, as a keyboard press of
    // the tab leaves it there, and not to some control of the new page.
    function focus_on_selected_tab() {
        const focused = root.activeFocusItem;
        let in_pages = focused === focusKeeper;
        for (let up = focused; up && !in_pages; up = up.parent) in_pages = up === pageArea;
        const tab = navigationTabs.itemAt(root.tabLabels.indexOf(root.m.shell.selected_tab));
        if (in_pages && tab) tab.forceActiveFocus(Qt.OtherFocusReason);
    }
    Connections {
        target: root.m.shell
        function onSelected_tabChanged() { root.focus_on_selected_tab(); }
    }

    // A pricing preparation runs on between the worker's commands until it
    // is ready or needs the owner (the signed names to confirm): till then
    // the control it leads to is still to come.
    readonly property bool pricingFlowRuns: ["preparing", "refreshing", "saving", "turning-on"]
                                                .indexOf(root.m.preparation.pricing_flow_state) >= 0
                                            && !root.m.preparation.preparation_awaits_names

    FocusKeeper {
        id: focusKeeper
        area: pageArea
        busy: root.m.shell.worker_busy
        flow_running: root.pricingFlowRuns
    }

    Rectangle {
        id: sidebar
        objectName: "sidebar"
        x: 0
        y: 0
        width: root.m.shell.compact_layout ? 180 : 238
        height: parent.height
        color: Theme.sidebarBackground

        readonly property int columnInset: root.m.shell.compact_layout ? 12 : 20

        Flickable {
            id: navigationArea
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: sidebarFoot.top
            contentHeight: navigationColumn.implicitHeight + 2 * sidebar.columnInset
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            // Always drawn while the tabs do not fit: the style's as-needed
            // bar shows only while scrolling, so a hidden tab had no sign.
            ScrollBar.vertical: ScrollBar { id: navigationBar; objectName: "navigation scroll bar"
                                            policy: navigationArea.contentHeight > navigationArea.height
                                                    ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                                            implicitWidth: 14 }

            // A tab the keyboard focuses is scrolled into view, as the pages do.
            Connections {
                target: root
                function onActiveFocusItemChanged() {
                    const focused = root.activeFocusItem;
                    for (let up = focused; up; up = up.parent) {
                        if (up !== navigationColumn) continue;
                        const top = focused.mapToItem(navigationArea.contentItem, 0, 0).y;
                        let y = navigationArea.contentY;
                        if (top + focused.height > y + navigationArea.height) y = top + focused.height - navigationArea.height;
                        if (top < y) y = top;
                        navigationArea.contentY = Math.max(0, Math.min(y, Math.max(navigationArea.contentHeight - navigationArea.height, 0)));
                        return;
                    }
                }
            }

            // Qt's scroll bars overlay the content; the column gives up the
            // bar's width while it shows, as a classic scroll view would.
            readonly property int visibleWidth: width - (navigationBar.size < 1 ? 14 : 0)

            ColumnLayout {
                id: navigationColumn
                x: sidebar.columnInset
                y: sidebar.columnInset
                width: Math.max(navigationArea.visibleWidth - 2 * sidebar.columnInset, 120)
                height: Math.max(navigationArea.height - 2 * sidebar.columnInset, implicitHeight)
                spacing: 8

                RowLayout {
                    objectName: "brand"
                    spacing: 10
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    Layout.topMargin: 10
                    Layout.bottomMargin: 10
                    Image {
                        objectName: "logo"
                        source: "assets/logo.png"
                        Layout.preferredWidth: 36
                        Layout.preferredHeight: 36
                        Layout.alignment: Qt.AlignTop
                        sourceSize: Qt.size(72, 72)
                        fillMode: Image.PreserveAspectFit
                        Accessible.role: Accessible.Graphic
                        Accessible.name: ""
                    }
                    ColumnLayout {
                        spacing: 0
                        Layout.fillWidth: true
                        BText { text: "VELMORANT"; font.pixelSize: 10; font.weight: 700; color: Theme.mutedText
                                Accessible.role: Accessible.StaticText; Accessible.name: text }
                        BText { text: "Brackenway"; font.pixelSize: root.m.shell.compact_layout ? 18 : 23; font.weight: 700
                                Accessible.role: Accessible.StaticText; Accessible.name: text }
                    }
                }
                BText {
                    text: "Automatic pricing for\nMiningRigRentals"
                    font.pixelSize: 11
                    color: Theme.mutedText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Item { Layout.preferredHeight: 22; Layout.fillWidth: true }
                Repeater {
                    id: navigationTabs
                    model: root.tabLabels
                    delegate: NavTabButton {
                        required property string modelData
                        objectName: "tab " + modelData
                        label: modelData
                        selected: root.m.shell.selected_tab === modelData
                        onClicked: root.m.shell.selected_tab = modelData
                    }
                }
                Item { Layout.minimumHeight: 12; Layout.fillHeight: true; Layout.fillWidth: true }
            }
        }

        ColumnLayout {
            id: sidebarFoot
            objectName: "sidebar foot"
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            anchors.leftMargin: 12
            anchors.bottomMargin: 12
            width: sidebar.width - 24
            spacing: 6

            Item { Layout.preferredHeight: 6 }  // with the spacing, the foot's top padding of 12
            BText { text: "Currency"; font.pixelSize: 12; font.weight: 700; color: Theme.accent
                    Layout.preferredWidth: sidebar.width - 24
                    Accessible.role: Accessible.StaticText; Accessible.name: text }
            ComboBox {
                id: currencyChoice
                objectName: "display currency"
                // A drop-down can be wider than the compact foot: it reaches past the padding.
                Layout.preferredWidth: Math.max(sidebar.width - 24, 160)
                Layout.preferredHeight: Math.max(implicitHeight, 32)
                model: root.currencyEntries
                enabled: root.m.shell.profile_open && root.m.shell.running_command !== "display-currency"
                currentIndex: root.currencyIndex
                Accessible.name: "Display currency"
                background: Rectangle {
                    radius: 6
                    color: currencyChoice.enabled ? "#18291f" : "#122019"
                    border.width: currencyChoice.activeFocus ? 2 : 1
                    border.color: currencyChoice.activeFocus ? Theme.focusBorder : Theme.selectedBorder
                }
                contentItem: BText {
                    leftPadding: 12
                    text: currencyChoice.displayText
                    color: currencyChoice.enabled ? Theme.text : "#6c8373"
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                    Accessible.ignored: true
                }
                // The open list in the window's colours, not the toolkit's white.
                delegate: ItemDelegate {
                    required property var modelData
                    required property int index
                    objectName: "currency entry"
                    width: currencyChoice.popup.availableWidth
                    highlighted: currencyChoice.highlightedIndex === index
                    contentItem: BText {
                        text: modelData
                        color: Theme.text
                        elide: Text.ElideRight
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        color: parent.highlighted || parent.down ? Theme.hover : Theme.sidebarBackground
                    }
                }
                popup.background: Rectangle {
                    objectName: "currency list"
                    radius: 6
                    color: Theme.sidebarBackground
                    border.width: 1
                    border.color: Theme.selectedBorder
                }
                onActivated: (index) => {
                    root.m.shell.display_currency_changed(index === 1 ? "EUR" : index === 2 ? "GBP" : "USD");
                    // The choice shows the application's value, not the click.
                    currentIndex = Qt.binding(() => root.currencyIndex);
                }
            }
        }
    }

    ColumnLayout {
        id: contentColumn
        objectName: "content"
        anchors.left: sidebar.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.margins: root.inset
        spacing: root.m.shell.compact_layout ? 8 : 12

        BText {
            objectName: "demo notice"
            visible: text !== ""
            text: root.m.shell.demo_notice_text
            font.pixelSize: 12
            font.weight: 700
            color: Theme.noteText
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        BText {
            objectName: "breadcrumb"
            text: "BRACKENWAY / " + root.m.shell.selected_tab
            font.pixelSize: 10
            font.weight: 700
            color: Theme.breadcrumb
            elide: Text.ElideRight
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        BText {
            objectName: "title"
            text: root.m.shell.selected_tab
            font.pixelSize: 30
            font.weight: 700
            elide: Text.ElideRight
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: root.m.shell.selected_tab
        }
        BText {
            text: "Live rig management and automatic pricing"
            font.pixelSize: 12
            color: Theme.mutedText
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        // One slot per page; a page exists only while its tab is selected.
        Item {
            id: pageArea
            objectName: "page cell"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 50
            // Without a page the cell is gone and the status line follows the subtitle.
            visible: root.tabLabels.indexOf(root.m.shell.selected_tab) >= 0

            Repeater {
                // The scrolling pages keep their offset in the window
                // property named here; Settings and About scroll per section.
                model: [
                    { page: "Settings", keys: ["Settings"], scroll: "" },
                    { page: "Overview", keys: ["Overview"], scroll: "overview_scroll_y" },
                    { page: "Rentals", keys: ["Rentals"], scroll: "rentals_scroll_y" },
                    { page: "Activity", keys: ["Activity"], scroll: "activity_scroll_y" },
                    { page: "Market", keys: ["Market"], scroll: "market_scroll_y" },
                    { page: "Pricing", keys: ["Pricing"], scroll: "pricing_scroll_y" },
                    { page: "History", keys: ["History"], scroll: "history_scroll_y" },
                    { page: "Help", keys: ["Help"], scroll: "help_scroll_y" },
                    { page: "About", keys: ["About"], scroll: "" }
                ]
                delegate: Loader {
                    id: slot
                    required property var modelData
                    objectName: "slot " + modelData.page
                    anchors.fill: parent
                    active: modelData.keys.indexOf(root.m.shell.selected_tab) >= 0
                    visible: active
                    sourceComponent: slot.modelData.page === "History" ? historyPage
                                   : slot.modelData.page === "Help" ? helpPage
                                   : slot.modelData.page === "Pricing" ? pricingPage
                                   : slot.modelData.page === "Settings" ? settingsPage
                                   : slot.modelData.page === "Overview" ? overviewPage
                                   : slot.modelData.page === "Rentals" ? rentalsPage
                                   : slot.modelData.page === "About" ? aboutPage
                                   : slot.modelData.page === "Activity" ? activityPage
                                   : slot.modelData.page === "Market" ? marketPage : null

                    Component {
                        id: historyPage
                        HistoryPage { shell_model: root.m.shell; history_model: root.m.history }
                    }
                    Component {
                        id: helpPage
                        HelpPage { help_model: root.m.help }
                    }
                    Component {
                        id: pricingPage
                        PricingPage {
                            shell_model: root.m.shell
                            rigs_model: root.m.rigs
                            pricing_model: root.m.pricing
                            policy_model: root.m.policy
                            preparation_model: root.m.preparation
                            history_model: root.m.history
                            about_model: root.m.about
                        }
                    }
                    Component {
                        id: settingsPage
                        SettingsPage { shell_model: root.m.shell; settings_model: root.m.settings }
                    }
                    Component {
                        id: overviewPage
                        OverviewPage {
                            shell_model: root.m.shell
                            rigs_model: root.m.rigs
                            pricing_model: root.m.pricing
                        }
                    }
                    Component {
                        id: rentalsPage
                        RentalsPage {
                            shell_model: root.m.shell
                            rigs_model: root.m.rigs
                            rentals_model: root.m.rentals
                        }
                    }
                    Component {
                        id: aboutPage
                        AboutPage { shell_model: root.m.shell; about_model: root.m.about }
                    }
                    Component {
                        id: activityPage
                        ActivityPage { shell_model: root.m.shell; history_model: root.m.history }
                    }
                    Component {
                        id: marketPage
                        MarketPage { shell_model: root.m.shell; market_model: root.m.market }
                    }
                }
            }
        }

        BText {
            objectName: "status line"
            // A press refused while a command runs says so beside its progress.
            text: !root.m.shell.worker_busy ? root.m.shell.status_text
                : root.m.shell.busy_refusal_text !== "" ? root.m.shell.busy_refusal_text + " " + root.m.shell.progress_text
                : root.m.shell.progress_text
            font.pixelSize: 12
            color: Theme.status
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: "Local setup status"
            // The label stays fixed; a screen reader reads the sentence with it.
            Accessible.description: text
        }

        // A settled Apply's price in the listing's unit, with the rig's value per day.
        BText {
            objectName: "status price line"
            visible: !root.m.shell.worker_busy && root.m.shell.status_price_text !== ""
            text: root.m.shell.status_price_text
            font.pixelSize: 12
            color: Theme.status
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: "Applied price"
            Accessible.description: text
        }
    }
}
