import QtQuick

// The one text element of the window. Its text is always plain: outside
// data (rig names, service sentences, paths) must never be read as markup,
// which could restyle the window or load remote images.
Text {
    textFormat: Text.PlainText
    color: Theme.text
    font.family: Theme.fontFamily
    font.pixelSize: Theme.fontSize
}
