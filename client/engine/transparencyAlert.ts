// The window event a failed checkpoint check raises. Kept apart from the checks themselves so
// that the signed-out pages, which listen for it, load none of them.

export const TRANSPARENCY_ALERT_EVENT = "moxary:transparency-alert";
