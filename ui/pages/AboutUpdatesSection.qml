import QtQuick
import QtQuick.Layouts
import Brackenway.Ui

// Application updates: the installed version and the official download
// page. The application never checks, downloads or installs anything
// itself; the button only asks the window to open that page.
AboutSection {
    id: section
    required property ShellModel shell_model
    required property AboutModel about_model
    heading: "Application updates"
    offset_y: section.about_model.app_updates_scroll_y
    onScrolled: (offset) => { section.about_model.app_updates_scroll_y = offset; }

    CardText {
        objectName: "installed version"
        text: "Installed version: " + section.about_model.version_text
        color: Theme.text
        font.pixelSize: 12
    }
    ThemedButton {
        objectName: "open download page"
        text: "Check for updates / Download latest"
        Layout.fillWidth: true
        onClicked: section.about_model.open_download_page()
    }
    CardText {
        objectName: "update explanation"
        text: "Brackenway does not install updates automatically. Use the official page to download, close Brackenway, replace the application file, and restart it manually."
        font.pixelSize: 12
    }
    CardText {
        objectName: "official download"
        text: "Official download: " + section.about_model.download_page_address
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }
    CardText {
        objectName: "update status"
        text: section.about_model.update_status_text
        color: Theme.accent
        font.pixelSize: 12
        // The failure sentence carries the address, one long word.
        wrapMode: Text.Wrap
        accessible_label: "Update status: " + text
    }
}
