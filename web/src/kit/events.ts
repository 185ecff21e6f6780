// Every event the core and the shell send to the pages; a page subscribes by these names only.
// A test of the core reads this file against the names it emits.
export const SETTINGS_CHANGED = "settings-changed";
export const LUMOVA_ACCOUNT = "lumova-account";
export const MACHINE_MEASURE = "machine-measure";
export const LUMOVA_LANGUAGE = "lumova-language";
export const ENGINE_STATUS = "engine-status";
export const CONTEXT_CHANGED = "context-changed";
export const STATS_CHANGED = "stats-changed";
export const MIC_TEST = "mic-test";

// The main window's.
export const LUMOVA_NAVIGATE = "lumova-navigate";
export const LUMOVA_SHORTCUT_KEY = "lumova-shortcut-key";

// The bar's.
export const LUMOVA_SUMMON = "lumova-summon";
export const LUMOVA_DICTATION = "lumova-dictation";
export const LUMOVA_WELCOME = "lumova-welcome";
export const LUMOVA_GUIDE = "lumova-guide";
export const LUMOVA_GLASS = "lumova-glass";
export const LUMOVA_OPAQUE = "lumova-opaque";
export const LUMOVA_FOLLOW = "lumova-follow";
export const LUMOVA_FOLLOW_ACCEPT = "lumova-follow-accept";
export const LUMOVA_COPIED = "lumova-copied";
export const LUMOVA_BRAVO = "lumova-bravo";
export const LUMOVA_LOCAL_READY = "lumova-local-ready";
export const LUMOVA_TOAST = "lumova-toast";
export const LUMOVA_UPDATE = "lumova-update";
// An ask to say, with its number, once the views of the events before it are drawn.
export const LUMOVA_DRAW = "lumova-draw";

// The shell's own, about its window: focus and native file drops.
export const SHELL_FOCUS = "shell-focus";
export const SHELL_DRAG_ENTER = "shell-drag-enter";
export const SHELL_DRAG_OVER = "shell-drag-over";
export const SHELL_DRAG_DROP = "shell-drag-drop";
export const SHELL_DRAG_LEAVE = "shell-drag-leave";
