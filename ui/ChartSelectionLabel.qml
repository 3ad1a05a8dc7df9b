import QtQuick
import QtQuick.Layouts

// The read-out of one sample below the plot, visible while that sample is
// selected. A hidden read-out keeps its row, so the card's height does not
// jump with the selection.
Item {
    id: readout
    required property Item chart
    required property int index
    required property string value_text
    required property string key

    readonly property bool isSelected: readout.key === readout.chart.selected_sample_key

    Layout.fillWidth: true
    Layout.preferredHeight: line.implicitHeight
    implicitHeight: line.implicitHeight

    BText {
        id: line
        objectName: "readout"
        width: readout.chart.width - 20
        visible: readout.isSelected
        text: "Selected: " + readout.value_text
        font.pixelSize: 11
        color: "#aaf7ca"
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: "Selected chart value: " + readout.value_text
        Accessible.ignored: !readout.isSelected
    }
}
