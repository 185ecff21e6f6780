// The core's records as the pages receive and send them.

export type EngineMode = "auto" | "local" | "remote";
export type DictationSilence = "never" | "short" | "medium" | "long";
export type Register = "tu" | "vous" | "auto";
export type SendTarget = "gmail" | "outlook" | "mailto" | "whatsapp";

export interface Profile {
  job: string;
  signature: string;
  sites: string[];
  name: string;
  company: string;
  register: Register;
}

// Tokens arrive masked: the pages only ever test them for blankness.
export interface Account {
  email: string;
  token: string;
}

export interface SpeedSample {
  write?: number;
  read?: number;
  load?: number;
  atMs: number;
}

export interface LocalSpeed {
  tokensPerSecond: number;
  readTokensPerSecond: number | null;
  model: string;
  machine: string;
  measuredAtMs: number;
  samples: SpeedSample[];
  loadSeconds: number | null;
}

// The reply of get_settings: the stored record plus three computed keys.
export interface Settings {
  shortcut: string;
  dictationShortcut: string;
  dictationHold: boolean;
  dictationSilence: DictationSilence;
  dictationDirectInsert: boolean;
  microphone: string | null;
  directInsert: boolean;
  keepInClipboard: boolean;
  disabledSuggestions: string[];
  engineMode: EngineMode;
  skillModes: Record<string, EngineMode>;
  remoteUrl: string;
  remoteToken: string;
  account: Account | null;
  accountMe: unknown;
  installId: string;
  localSpeed: LocalSpeed | null;
  autostartInitialized: boolean;
  onboarded: boolean;
  keepLocalReady: boolean | null;
  localRemoved: boolean;
  calendar: string | null;
  sendTo: SendTarget | null;
  language: string | null;
  profile: Profile;
  altShortcuts: boolean;
  accounts: boolean;
  offline: boolean;
  shortcutManagedBySystem: boolean;
  shortcutSettingsOpenable: boolean;
}

export type EngineStatus =
  | { state: "missing"; total: number }
  | { state: "downloading"; downloaded: number; total: number }
  | { state: "starting" }
  | { state: "ready" }
  | { state: "error"; message: string };

export type PlacementKind = "local" | "remote" | "unavailable";

export interface Placement {
  kind: PlacementKind;
  reason: string;
  localSeconds: number | null;
  parts: number | null;
  waiting: "download" | "loading" | null;
}

export interface MachineInfo {
  ramGb: number;
  localAllowed: boolean;
  localInstalled: boolean;
  autoLocal: boolean;
  localSpeed: number | null;
  localModel: string;
}

export interface PlacementEstimate {
  kind: PlacementKind;
  localSeconds: number | null;
  why: string;
  forced: boolean;
}

export interface SkillReport {
  id: string;
  title: string;
  localScore: number | null;
  phrase: PlacementEstimate;
  page: PlacementEstimate;
}

export interface MachineReport {
  readTokensPerSecond: number | null;
  writeTokensPerSecond: number | null;
  loadSeconds: number | null;
  samples: number;
  minSamples: number;
  measuredAtMs: number | null;
  fast: boolean;
  remeasureSeconds: number | null;
  skills: SkillReport[];
}

export interface MachineMeasure {
  done: number;
  total: number;
}

export interface DateFix {
  from: string;
  to: string;
  alternative: string;
  reason: string;
}

export type RunUpdate =
  | { type: "engine"; kind: "local" | "remote" }
  | { type: "notice"; message: string }
  | { type: "delta"; text: string }
  | { type: "checks"; messages: string[]; missing: string[] }
  | { type: "fixes"; fixes: DateFix[] }
  | { type: "progress"; label: string; ratio: number | null }
  | { type: "detail"; text: string }
  | { type: "reset"; text: string }
  | { type: "done" };

export interface ChatMessage {
  role: string;
  content: string;
}

export interface Request {
  skill?: string | null;
  text?: string | null;
  consigne?: string | null;
  history?: ChatMessage[];
  choice?: string | null;
  app?: string | null;
  entry?: boolean;
  position?: number | null;
}

export interface Follow {
  id: "agenda" | "rappel";
  short: string;
  label: string;
  reminder: boolean;
  text: string;
}

export type TypedKey =
  | { type: "text"; text: string }
  | { type: "backspace" }
  | { type: "tab" }
  | { type: "enter" };

export type EntrySource = "selection" | "clipboard" | "added";

export interface EntryFile {
  name: string;
  kind: "document" | "audio" | "image" | "scan";
  words: number;
  seconds: number | null;
  pages: number | null;
  thumbnail: string | null;
  error: string | null;
  errorDetail: string | null;
}

export interface Entry {
  source: EntrySource;
  files: EntryFile[];
  folder: string | null;
}

export type DictationEvent =
  | { type: "start"; holding: boolean; app: string | null }
  | { type: "holding"; holding: boolean }
  | { type: "microphone"; name: string }
  | { type: "engine"; kind: "local" | "remote" }
  | { type: "micOpen" }
  | { type: "micProblem"; message: string }
  | { type: "level"; level: number }
  | { type: "notice"; message: string }
  | { type: "delta"; segment: number; text: string }
  | { type: "segment"; segment: number; text: string }
  | { type: "stopped"; silence: boolean; insert: boolean }
  | { type: "formatting"; text: string }
  | { type: "error"; message: string }
  | { type: "done"; text: string; formatted: boolean };

export interface SummonOrigin {
  kind: string;
  label: string;
  detail: string;
}

export interface SummonPayload {
  text: string | null;
  html: string | null;
  canInsert: boolean;
  missingPermission: string | null;
  guided: boolean;
  app: string | null;
  entry: Entry | null;
  inFileManager: boolean;
  origin: SummonOrigin | null;
}

export type SuggestionAction =
  | { type: "agenda" }
  | { type: "reminder" }
  | { type: "skill"; skill: string; consigne: string | null };

export interface Suggestion {
  id: string;
  short: string;
  label: string;
  action: SuggestionAction;
  title: string | null;
}

export interface AgendaEvent {
  title: string;
  location: string;
  notes: string;
  start: string;
  end: string;
  googleUrl: string;
  outlookUrl: string;
  text: string;
  checks: string[];
}

export interface UsageSummary {
  hours: number;
  nextHours: number | null;
  sinceMs: number;
}

export interface UpdateStatus {
  version: string;
  percent: number | null;
  restarting: boolean;
}

export interface Microphone {
  id: string;
  name: string;
}

export interface ContextStatus {
  state: "never" | "reading" | "ready" | "error";
  message: string;
  pages: number;
  readAtMs: number;
}

export interface SkillInfo {
  id: string;
  title: string;
  description: string;
  ask: string | null;
  rules: string[];
  choices: string[];
  choicesShown: number | null;
  needsText: boolean;
  newText: boolean;
  showDiff: boolean;
  rememberChoice: boolean;
}

export interface LanguageReply {
  language: string;
  system: string;
}

export interface SignedInAccount {
  email: string;
  [key: string]: unknown;
}

// Where `save_beside` wrote: the file, each name written, and their folder.
export interface SavedBeside {
  path: string;
  names: string[];
  folder: string;
}
