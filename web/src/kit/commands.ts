// One wrapper per core command, the pages' only way to the core: no page spells a command name or
// an argument key. Each resolves with the core's reply or rejects with its error text. A test of
// the core reads this file against its command table, so each wrapper keeps one plain form: the
// command's name, then one object literal of its keys (shorthand or key and value).
import { invoke, type ShellChannel } from "../bridge";
import type {
  AgendaEvent,
  ContextStatus,
  DictationSilence,
  EngineMode,
  EngineStatus,
  Entry,
  Follow,
  LanguageReply,
  MachineInfo,
  MachineReport,
  Microphone,
  Placement,
  Profile,
  Request,
  SavedBeside,
  SendTarget,
  Settings,
  SignedInAccount,
  SkillInfo,
  Suggestion,
  TypedKey,
  UpdateStatus,
} from "../records";

export const getSettings = () => invoke<Settings>("get_settings");
export const accountRequestCode = (email: string) => invoke<null>("account_request_code", { email });
export const accountVerify = (email: string, code: string) =>
  invoke<SignedInAccount>("account_verify", { email, code });
export const accountLogout = () => invoke<null>("account_logout");
export const accountRefresh = () => invoke<unknown>("account_refresh");
export const openUrl = (url: string) => invoke<null>("open_url", { url });
export const setProfile = (profile: Profile) => invoke<null>("set_profile", { profile });
export const setDirectInsert = (enabled: boolean) => invoke<null>("set_direct_insert", { enabled });
export const setDictationDirectInsert = (enabled: boolean) =>
  invoke<null>("set_dictation_direct_insert", { enabled });
export const setKeepInClipboard = (enabled: boolean) => invoke<null>("set_keep_in_clipboard", { enabled });
export const setSendTo = (target: SendTarget | null) => invoke<null>("set_send_to", { target });
export const setDictationHold = (enabled: boolean) => invoke<null>("set_dictation_hold", { enabled });
export const setDictationSilence = (silence: DictationSilence) =>
  invoke<null>("set_dictation_silence", { silence });
export const setSuggestion = (id: string, enabled: boolean) => invoke<null>("set_suggestion", { id, enabled });
export const setSkillMode = (skill: string, mode: EngineMode) => invoke<null>("set_skill_mode", { skill, mode });
export const openShortcutSettings = () => invoke<null>("open_shortcut_settings");
export const setShortcut = (shortcut: string) => invoke<null>("set_shortcut", { shortcut });
export const setDictationShortcut = (shortcut: string) => invoke<null>("set_dictation_shortcut", { shortcut });
export const setEngineMode = (mode: EngineMode) => invoke<null>("set_engine_mode", { mode });
export const removeLocalAi = () => invoke<null>("remove_local_ai");
export const restoreLocalAi = () => invoke<null>("restore_local_ai");
export const localAiSize = () => invoke<number>("local_ai_size");
export const machineInfo = () => invoke<MachineInfo>("machine_info");
export const machineReport = () => invoke<MachineReport>("machine_report");
export const remeasureMachine = () => invoke<MachineReport>("remeasure_machine");
export const trackView = (view: string) => invoke<null>("track_view", { view });
export const installId = () => invoke<string | null>("install_id");
export const getAutostart = () => invoke<boolean>("get_autostart");
export const setAutostart = (enabled: boolean) => invoke<null>("set_autostart", { enabled });
export const restartGuide = () => invoke<null>("restart_guide");
export const listMicrophones = () => invoke<Microphone[]>("list_microphones");
export const setMicrophone = (microphone: string | null) => invoke<null>("set_microphone", { microphone });
export const startMicTest = (microphone: string | null) => invoke<null>("start_mic_test", { microphone });
export const stopMicTest = () => invoke<null>("stop_mic_test");
export const contextStatus = () => invoke<ContextStatus>("context_status");
export const contextRefresh = () => invoke<unknown>("context_refresh");
export const sendTo = (target: SendTarget, text: string, source: string | null) =>
  invoke<null>("send_to", { target, text, source });
export const outlookReply = (text: string) => invoke<null>("outlook_reply", { text });
export const wordReplace = (text: string) => invoke<null>("word_replace", { text });

export const appLanguage = () => invoke<LanguageReply>("app_language");
// null asks for the computer's language.
export const setLanguageCommand = (language: string | null) => invoke<null>("set_language", { language });
export const engineStatus = () => invoke<EngineStatus>("engine_status");
export const enginePrepare = () => invoke<null>("engine_prepare");
export const enginePlacement = (skill: string | null, text: string | null, entry: boolean) =>
  invoke<Placement>("engine_placement", { skill, text, entry });
export const listSkills = () => invoke<SkillInfo[]>("list_skills");
export const skillChoices = (skill: string, text: string | null, entry = false) =>
  invoke<string[]>("skill_choices", { skill, text, entry });
export const setRemote = (url: string, token: string) => invoke<null>("set_remote", { url, token });
export const updateStatus = () => invoke<UpdateStatus | null>("update_status");
export const trackCopy = () => invoke<null>("track_copy");
export const trackSuggestion = (id: string, moment: string, issue: string) =>
  invoke<null>("track_suggestion", { id, moment, issue });
export const registerShortcuts = () => invoke<null>("register_shortcuts");
// No view opens the main window where it was.
export const openMain = (view?: string | null) => invoke<null>("open_main", { view });

// The request runner: its updates arrive on `onEvent` before the reply.
export const run = (request: Request, onEvent: ShellChannel) => invoke<unknown>("run", { request, onEvent });
export const tabSuggestion = (text: string | null, dictated: boolean, entry: boolean, editable: boolean) =>
  invoke<Suggestion | null>("tab_suggestion", { text, dictated, entry, editable });
export const followSuggestion = (source: string | null, result: string) =>
  invoke<Suggestion | null>("follow_suggestion", { source, result });
export const followAccept = (follow: Follow) => invoke<null>("follow_accept", { follow });
// A null key dismisses without a key to hand on.
export const followDismiss = (key: TypedKey | null) => invoke<null>("follow_dismiss", { key });
export const agendaPrepare = (text: string | null, reminder: boolean, entry: boolean) =>
  invoke<AgendaEvent>("agenda_prepare", { text, reminder, entry });
export const agendaOpen = (event: AgendaEvent, target: string) => invoke<null>("agenda_open", { event, target });

// The bar's window, guide and toasts.
export const barGlass = () => invoke<boolean>("bar_glass");
// The view asked for by `lumova-draw` is drawn: the core may show the window now.
export const barDrawn = (seq: number) => invoke<null>("bar_drawn", { seq });
export const guideStep = () => invoke<string | null>("guide_step");
export const welcomeShown = () => invoke<boolean>("welcome_shown");
export const popupReady = () => invoke<null>("popup_ready");
export const resizeBar = (height: number) => invoke<null>("resize_bar", { height });
export const hidePopup = () => invoke<null>("hide_popup");
export const hideToast = () => invoke<null>("hide_toast");
export const openWelcome = () => invoke<null>("open_welcome");
export const finishWelcome = () => invoke<null>("finish_welcome");
export const openPractice = () => invoke<null>("open_practice");
export const skipGuide = () => invoke<null>("skip_guide");
export const finishGuide = () => invoke<null>("finish_guide");
export const cancelDictation = () => invoke<null>("cancel_dictation");
export const finishDictation = () => invoke<null>("finish_dictation");

// Insertion and the summon's files.
// Without html the text goes alone: an undefined key does not travel.
export const insertResult = (text: string, keepInClipboard = false, follow: Follow | null = null, html?: string | null) =>
  invoke<null>("insert_result", { text, html: html ?? undefined, keepInClipboard, follow });
export const addFiles = (paths: string[]) => invoke<Entry | null>("add_files", { paths });
export const openFiles = () => invoke<Entry | null>("open_files");
export const removeFile = (index: number) => invoke<Entry | null>("remove_file", { index });
export const clearEntry = () => invoke<null>("clear_entry");
export const saveBeside = (text: string, suffix: string, perFile: boolean) =>
  invoke<SavedBeside>("save_beside", { text, suffix, perFile });
export const openPath = (path: string) => invoke<null>("open_path", { path });

// Replies marked ignored: the page neither shows nor uses them, failures included.
export function ignore(call: Promise<unknown>): void {
  call.catch(() => undefined);
}
