#pragma once
// Assistive technology hears a greyed control as unavailable. Qt Quick 6.4
// reports every item as enabled to screen readers, whatever its `enabled`;
// this replaces the accessible interface of each accessible item with one
// that says `disabled` (and not focusable) while the item is not enabled,
// and announces the change when it flips. It also lists only the children
// that are shown: Qt Quick lists hidden items too, at 0x0, and a screen
// reader read out sentences the window does not show.

namespace bw {

// Needs a QGuiApplication. Call before the window's QML is loaded and again
// once it is: the interface factory asked last is the one that answers.
void install_enabled_state_accessibility();

}  // namespace bw
