import QtQuick

// The number of rows of a window list model, kept current: the models have
// no notifying count of their own. An absent model counts 0.
QtObject {
    id: counter
    property var model: null
    property int count: 0

    function recount() { counter.count = counter.model ? counter.model.rowCount() : 0; }

    onModelChanged: counter.recount()
    Component.onCompleted: counter.recount()

    property Connections watcher: Connections {
        target: counter.model
        ignoreUnknownSignals: true
        function onRowsInserted() { counter.recount(); }
        function onRowsRemoved() { counter.recount(); }
        function onModelReset() { counter.recount(); }
        function onLayoutChanged() { counter.recount(); }
    }
}
