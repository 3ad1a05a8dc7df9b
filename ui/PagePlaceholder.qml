import QtQuick

// Stands in a page slot until the page's own screen exists.
Item {
    required property string page
    implicitHeight: placeholderText.implicitHeight

    BText {
        id: placeholderText
        width: parent.width
        wrapMode: Text.WordWrap
        color: Theme.mutedText
        text: parent.page + " page"
    }
}
