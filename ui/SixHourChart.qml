import QtQuick
import QtQuick.Layouts

// A bounded series of one rig quantity over the last six hours. Samples
// arrive with their positions already in thousandths of each axis; the
// chart only maps them onto its plot. The selection lives in
// `selected_sample_key` alone, so that it survives a refresh of the rows;
// only the points write it and nothing here clears it.
Rectangle {
    id: chartRoot
    property string title: ""
    property string axis_caption: ""
    // A list model whose rows carry value_text, key, aux_text, x_per_mille
    // and y_per_mille.
    property var samples: null
    property string selected_sample_key: ""
    readonly property int sampleCount: points.count

    function select_key(key) {
        chartRoot.selected_sample_key = key;
    }
    // The key of the row at `row`, as the model holds it right now.
    function key_at(row) {
        const point = points.itemAt(row);
        return point === null ? "" : point.key;
    }

    color: "#12170b"
    border.width: 1
    border.color: "#384730"
    radius: 8
    implicitWidth: cells.implicitWidth + 20
    implicitHeight: cells.implicitHeight + 20

    Accessible.role: Accessible.Grouping
    Accessible.name: chartRoot.title
        + ". Six-hour bounded chart. Use Tab, Left Arrow, Right Arrow, Space or Enter to select a textual sample."

    ColumnLayout {
        id: cells
        anchors.fill: parent
        anchors.margins: 10
        spacing: 4

        BText {
            objectName: "chart title"
            text: chartRoot.title
            font.weight: 600
            elide: Text.ElideRight
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: chartRoot.title
        }

        Rectangle {
            id: plot
            objectName: "plot"
            color: "#101309"
            border.width: 1
            border.color: "#303b23"
            clip: false
            Layout.fillWidth: true
            Layout.minimumHeight: 122
            Layout.maximumHeight: 122
            Layout.preferredHeight: 122

            Rectangle { objectName: "value axis"; x: 36; y: 10; width: 1; height: 86; color: "#58734e" }
            Rectangle { objectName: "time axis"; x: 36; y: 96; width: chartRoot.width - 68; height: 1; color: "#58734e" }
            BText {
                x: 3
                y: 3
                width: 31
                text: chartRoot.axis_caption
                font.pixelSize: 9
                color: "#adc0a9"
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: chartRoot.axis_caption
            }
            BText {
                objectName: "start label"
                x: 36
                y: 100
                text: "6h ago"
                font.pixelSize: 9
                color: "#adc0a9"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            BText {
                objectName: "end label"
                x: chartRoot.width - 54
                y: 100
                text: "now"
                font.pixelSize: 9
                color: "#adc0a9"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Repeater {
                id: points
                model: chartRoot.samples
                delegate: ChartSamplePoint { chart: chartRoot }
            }
        }

        Loader {
            objectName: "empty note"
            active: points.count === 0
            visible: active
            Layout.fillWidth: true
            sourceComponent: BText {
                text: "No bounded samples yet. Refreshing fields adds a point without recreating this page."
                font.pixelSize: 11
                color: "#adc0a9"
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        Repeater {
            model: chartRoot.samples
            delegate: ChartSelectionLabel { chart: chartRoot }
        }
    }
}
