import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// Settings: a row of section tabs and the one section chosen. The chosen
// section lives in the window (`settings_section`), so it survives leaving
// the page; a Migration section whose tab went away stays until another tab
// is chosen.
ColumnLayout {
    id: page
    required property ShellModel shell_model
    required property SettingsModel settings_model
    spacing: 16


    // A positioner, not a layout: the row's layout kept no place for the
    // Migration tab once it was shown (on an earlier profile's first screen
    // it was read and drawn over Profile setup); a narrow window wraps it.
    Flow {
        objectName: "settings tabs"
        spacing: 10
        Layout.fillWidth: true
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        Layout.topMargin: 8

        ThemedButton {
            objectName: "tab Profile"
            text: "Profile setup"
            selected: page.settings_model.settings_section === "Profile"
            onClicked: page.settings_model.settings_section = "Profile"
        }
        ThemedButton {
            objectName: "tab API"
            text: "API credentials"
            selected: page.settings_model.settings_section === "API"
            onClicked: page.settings_model.settings_section = "API"
        }
        // Hidden, it leaves the accessibility tree as every hidden item does.
        ThemedButton {
            objectName: "tab Migration"
            visible: page.settings_model.migration_needed
            text: "Migration"
            selected: page.settings_model.settings_section === "Migration"
            onClicked: page.settings_model.settings_section = "Migration"
        }
    }

    Loader {
        objectName: "section Profile"
        active: page.settings_model.settings_section === "Profile"
        visible: active
        Layout.fillWidth: true
        Layout.fillHeight: true
        sourceComponent: SettingsProfileSection { shell_model: page.shell_model; settings_model: page.settings_model }
    }
    Loader {
        objectName: "section Migration"
        active: page.settings_model.settings_section === "Migration"
        visible: active
        Layout.fillWidth: true
        Layout.fillHeight: true
        sourceComponent: SettingsMigrationSection { shell_model: page.shell_model; settings_model: page.settings_model }
    }
    Loader {
        objectName: "section API"
        active: page.settings_model.settings_section === "API"
        visible: active
        Layout.fillWidth: true
        Layout.fillHeight: true
        sourceComponent: SettingsApiSection { shell_model: page.shell_model; settings_model: page.settings_model }
    }
}
