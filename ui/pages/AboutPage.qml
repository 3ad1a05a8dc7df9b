import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// About: section tabs and the one section chosen below them. The choice
// lives in the window (`about_section`), so it outlives the page; a value
// that names no section shows the tabs alone. The tabs stay usable while a
// local operation runs: they change only what is shown.
ColumnLayout {
    id: page
    required property ShellModel shell_model
    required property AboutModel about_model
    spacing: 12

    readonly property var sections: [
        { key: "Control", label: "Rig control" },
        { key: "Updates", label: "App updates" },
        { key: "Product", label: "Product information" }
    ]

    ColumnLayout {
        objectName: "about tabs"
        spacing: 8
        Layout.fillWidth: true
        Layout.fillHeight: false
        // The page's padding and the tab block's own.
        Layout.margins: 16
        Layout.bottomMargin: 8

        // Row 1 holds rig control alone; row 2 the two other sections.
        Repeater {
            model: [[0], [1, 2]]
            delegate: RowLayout {
                id: tabRow
                required property var modelData
                spacing: 8
                Layout.fillWidth: true
                Layout.margins: 8
                Repeater {
                    model: tabRow.modelData
                    delegate: ThemedButton {
                        required property int modelData
                        readonly property var section: page.sections[modelData]
                        objectName: "tab " + section.key
                        text: section.label
                        selected: page.about_model.about_section === section.key
                        Layout.fillWidth: true
                        onClicked: page.about_model.about_section = section.key
                    }
                }
            }
        }
    }

    Loader {
        objectName: "section Control"
        active: page.about_model.about_section === "Control"
        visible: active
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumWidth: 50
        Layout.minimumHeight: 50
        Layout.margins: 8
        Layout.topMargin: 0
        sourceComponent: AboutRigControlSection { shell_model: page.shell_model; about_model: page.about_model }
    }
    Loader {
        objectName: "section Updates"
        active: page.about_model.about_section === "Updates"
        visible: active
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumWidth: 50
        Layout.minimumHeight: 50
        Layout.margins: 8
        Layout.topMargin: 0
        sourceComponent: AboutUpdatesSection { shell_model: page.shell_model; about_model: page.about_model }
    }
    Loader {
        objectName: "section Product"
        active: page.about_model.about_section === "Product"
        visible: active
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumWidth: 50
        Layout.minimumHeight: 50
        Layout.margins: 8
        Layout.topMargin: 0
        sourceComponent: AboutProductSection { about_model: page.about_model }
    }
}
