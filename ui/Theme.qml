pragma Singleton
import QtQuick

// Colours and fonts of the window, in one place.
QtObject {
    readonly property string fontFamily: "Segoe UI"
    readonly property int fontSize: 14
    readonly property color windowBackground: "#091310"
    readonly property color sidebarBackground: "#0d1b17"
    readonly property color text: "#eef4ee"
    readonly property color mutedText: "#a9c0ad"
    readonly property color breadcrumb: "#99ce95"
    readonly property color status: "#caf7aa"
    readonly property color accent: "#caf7aa"
    readonly property color focusBorder: "#caf7aa"
    // The dark ring just inside the light focus border: on the light fill
    // of a primary button the border alone would merge with the fill.
    readonly property color focusInner: "#091310"
    readonly property color selectedBorder: "#4e7358"
    readonly property color selectedText: "#ddf8c9"
    readonly property color hover: "#20382d"
    readonly property color pressed: "#304d39"
    // Cards of the scrolling pages, their small last lines and their notes.
    readonly property color cardBackground: "#102219"
    readonly property color cardBorder: "#233b30"
    readonly property color subtleText: "#81988a"
    readonly property color noteText: "#e9c984"
    // A rig card while it is the one shown or selected for detail.
    readonly property color selectedCardBackground: "#182e24"
    readonly property color selectedCardBorder: "#99ce95"
}
