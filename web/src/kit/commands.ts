// One wrapper per core command: the pages never spell a command name or an argument key twice.
// Each resolves with the core's reply or rejects with its error text.
import { invoke } from "../bridge";
import type {
  ContextStatus,
  DictationSilence,
  EngineMode,
  EngineStatus,
  LanguageReply,
  MachineInfo,
  MachineReport,
  Microphone,
  Placement,
  Profile,
  SendTarget,
  Settings,
  SignedInAccount,
  SkillInfo,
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

// Replies marked ignored: the page neither shows nor uses them, failures included.
export function ignore(call: Promise<unknown>): void {
  call.catch(() => undefined);
}
