import QtQuick
import Brackenway.Ui

// One sample of a six-hour chart: a focusable point that selects its sample
// on hover, focus, click, Space or Return and the assistive default action;
// the arrow keys select the neighbouring sample while the focus stays here.
Rectangle {
    id: point
    required property Item chart
    required property int index
    required property string value_text
    required property string key
    required property int x_per_mille
    required property int y_per_mille

    readonly property bool isSelected: point.key === point.chart.selected_sample_key

    function select() {
        point.chart.select_key(point.key);
    }

    x: ChartLogic.point_left(point.chart.width, point.x_per_mille)
    y: ChartLogic.point_top(point.y_per_mille)
    width: 10
    height: 10
    radius: 5
    border.color: "#1d3214"
    border.width: point.activeFocus ? 2 : 1
    color: point.isSelected ? "#eef4ee"
         : (pointer.containsMouse || point.activeFocus) ? "#aaf7ca"
         : "#95ce99"
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: point.chart.title + " sample " + (point.index + 1) + " of " + point.chart.sampleCount
    // Qt 6.4 gives QML items no accessible value; the description carries it.
    Accessible.description: point.value_text
    Accessible.focusable: true
    Accessible.onPressAction: point.select()

    onActiveFocusChanged: if (point.activeFocus) point.select()

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        onEntered: point.select()
        onClicked: {
            point.forceActiveFocus(Qt.MouseFocusReason);
            point.select();
        }
    }

    Keys.onPressed: (event) => {
        const target = ChartLogic.key_target(event.key, point.index, point.chart.sampleCount);
        if (target < 0) {
            event.accepted = false;
            return;
        }
        event.accepted = true;
        point.chart.select_key(target === point.index ? point.key : point.chart.key_at(target));
    }
}
