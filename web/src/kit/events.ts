// Core events the pages subscribe to.
export const SETTINGS_CHANGED = "settings-changed";
export const LUMOVA_ACCOUNT = "lumova-account";
export const MACHINE_MEASURE = "machine-measure";
export const LUMOVA_LANGUAGE = "lumova-language";
export const ENGINE_STATUS = "engine-status";
