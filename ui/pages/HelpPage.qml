import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Brackenway.Ui

// The getting-started guide: four numbered cards of constant paragraphs.
// Nothing to click; the page writes back only its scroll offset.
ScrollPage {
    id: page
    required property HelpModel help_model

    readonly property var guide: [
        { heading: "1. Profile, accounts, and API keys", paragraphs: [
            "Open your saved profile in Settings, or explicitly create app-local storage for a new installation. Existing profiles that need migration are retained, not reset; use the guided transfer instead of moving their data by hand.",
            "Your own MRR API key and secret let the local app read and, only after separate guarded consent, update your MRR rigs. Enter them under Settings > API credentials with the permissions required by your MRR account. Never share the secret. The eye button explicitly reveals a field, and credential fields are cleared after submission.",
            "Credentials are encrypted with a key of your user account's own, kept in your configuration folder, and stored with the app-local profile. Keep a recovery copy under your control. A disabled control means its prerequisite is still missing; read the nearby status, finish the named step, and retry after any displayed pacing wait."
        ] },
        { heading: "2. Observe and price", paragraphs: [
            "Choose one or more named rigs in Overview or Pricing. Refresh reads that exact selection; unavailable selected rigs remain visible until you clear them or restore eligibility. Readings show the displayed coin per hash unit per day, not whole-rig USD earnings. Last-known values remain visible when verification expires, and Check earlier read only reconciles the prior request.",
            "In Pricing, choose a strategy, minimum and maximum USD per listing day, rental-hour bounds, safety limits, and BTC/LTC/ETH/DOGE/BCH. Currency conversion is part of the guarded review; the Market tab's display currency is separate. Save stores local preferences only. Invalid fields or no selected currency are explained and are never silently replaced."
        ] },
        { heading: "3. Save and enable automatic pricing", paragraphs: [
            "Turn On Fast, Balanced or Premium saves the currently visible exact rigs, currencies, USD/day bounds, per-change limit, optional daily cap and rental hours locally. If no rigs are selected, every currently known rig is selected. Before any controller lease is taken or Auto is turned On, the signed names of exactly those rigs are shown and wait for your confirmation. When you confirmed the signed names of exactly the same rigs in a refresh for Review and that preparation is still ready, Turn On uses that confirmation once without asking again, and the status line says at what time you gave it; after Auto has been On with it, the next Turn On asks again. Auto then waits while each due target gathers fresh signed authority; no provider price can change without the normal guarded Review, permit, dispatch, readback and settlement path.",
            "Auto On means the saved rig/currency targets are queued, not that a price was applied. Ready targets rotate serially; Waiting targets show their typed reason and rejoin after a fresh check. Every due evaluation obtains a new signed recommendation and still enforces authority, freshness, booked-rental identity, cooldown, movement, floor, cap, nonce, settlement and readback guards. Manual Review and Apply remain under Advanced. Rigs of one policy that are listed alike and observed together are priced as a shared-rate cohort: the service signs one common price, and each automatic step sets it on one more of them, also on a rig that a manual Apply moved meanwhile, whether or not that brings it nearer the market."
        ] },
        { heading: "4. Status and troubleshooting", paragraphs: [
            "On means the saved active policy includes that rig; Ready means its guarded cycle is current, while Waiting for update means preparation, reconciliation, pacing, or fresh evidence is still needed. Configured currencies can be shown while Auto is Off and do not imply that a listing was changed.",
            "Activity currently lists unresolved controller operations that can be checked safely. History is not yet a complete provider past-rental record and must not be treated as one. Public Market observations are partial, read-only context. For a stale view, keep the app open for its paced retry, refresh owned rigs or the exact observation when offered, and resolve the specific status message rather than re-entering credentials or repeatedly clicking actions."
        ] }
    ]

    contentHeight: Math.max(page.height, cards.implicitHeight + 16)
    offset_y: page.help_model.help_scroll_y
    onScrolled: (offset) => { page.help_model.help_scroll_y = offset; }

    ColumnLayout {
        id: cards
        x: 8
        y: 8
        width: page.contentWidth - 16
        spacing: 8

        Repeater {
            model: page.guide
            delegate: PageCard {
                required property var modelData
                objectName: "guide card"
                heading: modelData.heading
                Layout.fillWidth: true

                Repeater {
                    model: modelData.paragraphs
                    delegate: CardText {
                        required property string modelData
                        objectName: "guide paragraph"
                        text: modelData
                    }
                }
            }
        }
    }
}
