import QtQuick
import QtQuick.Layouts

// One navigation tab: a quiet themed button whose label is also its key in
// the window's `selected_tab`. The embedding column writes the selection.
ThemedButton {
    required property string label
    text: label
    subtle: true
    Layout.minimumWidth: 120
    Layout.fillWidth: true
}
