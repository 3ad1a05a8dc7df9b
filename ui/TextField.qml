import QtQuick
import Brackenway.Ui

// The one single-line entry box. It neither checks nor converts what is
// typed: the embedding screen binds `text` and handles `edited`.
//
// A secret field never lets assistive technology read its text: Qt's text
// input reports its clear text as the accessible value even when masked, so
// the input is hidden from accessibility and a separate node without any
// text stands in for it.
Rectangle {
    id: field
    property alias text: input.text
    property bool secret: false
    property bool revealed: false
    // Set by a form whose save refused this field's text.
    property bool marked: false
    // Name of the entry for assistive technology (the visible label sits
    // beside the field, outside it).
    property string accessible_label: ""
    // The visible label, kept in view with the field when the field takes
    // the focus; the field itself is always shown whole (a scrolling page
    // reads this).
    property Item shown_with: null
    // Raised for the owner's edits of a plain field; a secret field raises
    // nothing, as reading its text on every keystroke would leave each
    // earlier text behind in freed memory.
    signal edited(string text)
    // What the embedding form may know of a secret without reading it.
    readonly property int length: input.length

    readonly property bool inputFocused: input.activeFocus
    readonly property bool masked: field.secret && !field.revealed

    // Copies the whole text, also of a masked field; the caller decides
    // whether that may happen. A secret goes through the clipboard guard,
    // which clears it again after a while.
    function copy_all() {
        if (field.secret) {
            SecretClipboard.copy_secret(input.text);
            return;
        }
        const cursor = input.cursorPosition;
        input.selectAll();
        input.copy();
        input.deselect();
        input.cursorPosition = cursor;
    }

    // Wipes the text where it lies (every string that shares it included),
    // then empties the field into fresh room: a secret's last use.
    function clear_secret() {
        SecretInput.wipe(input.text);
        SecretInput.make_room(input);
    }
    // A secret is typed into room reserved for it, so no key press moves
    // it; one still typed when the field goes (the page left) is wiped
    // before Qt frees it.
    Component.onCompleted: if (field.secret) SecretInput.make_room(input)
    Component.onDestruction: if (field.secret) SecretInput.wipe(input.text)

    color: "#0d1a14"
    radius: 6
    border.width: input.activeFocus || field.marked ? 2 : 1
    border.color: field.marked ? "#f0907a" : (input.activeFocus ? "#caf7aa" : "#395543")
    implicitWidth: 180
    implicitHeight: 40

    // The accessible stand-in of a secret input: a name, never a value. It
    // holds the input, so that the focus a screen reader is told of lands on
    // it (Qt names the nearest accessible item that holds the focused one),
    // not on the card around the field.
    Item {
        objectName: "secret accessible"
        anchors.fill: parent
        Accessible.ignored: !field.secret
        Accessible.role: Accessible.EditableText
        Accessible.name: field.accessible_label
        Accessible.focusable: field.enabled
        Accessible.focused: input.activeFocus

        TextInput {
            id: input
            objectName: "input"
            x: 12
            y: 9
            width: field.width - 24
            height: field.height - 18
            enabled: field.enabled
            readOnly: false
            maximumLength: field.secret ? SecretInput.room : 32767
            clip: true
            activeFocusOnTab: field.enabled
            verticalAlignment: TextInput.AlignVCenter
            font.family: Theme.fontFamily
            font.pixelSize: 14
            color: "#eef4ee"
            selectedTextColor: "#091310"
            selectionColor: "#99ce95"
            // A revealed secret must not reach the clipboard (nor the X11
            // selection that a mouse selection fills) behind the copy button's
            // back: only that button copies it, and the guard clears it later.
            selectByMouse: !field.secret
            echoMode: field.masked ? TextInput.Password : TextInput.Normal
            onTextEdited: if (!field.secret) field.edited(input.text)
            Keys.onPressed: (event) => {
                if (field.secret && (event.matches(StandardKey.Copy) || event.matches(StandardKey.Cut))) {
                    event.accepted = true;
                }
            }
            Accessible.ignored: field.secret
            Accessible.role: Accessible.EditableText
            Accessible.name: field.accessible_label
        }
    }
}
