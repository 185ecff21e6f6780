// The pages' only way to the core: the bridge the shell injects before any page script. Pages
// reach it through the kit's wrappers and event names (a lint rule of the suite holds them to it).
import { SHELL_DRAG_DROP, SHELL_DRAG_ENTER, SHELL_DRAG_LEAVE, SHELL_DRAG_OVER, SHELL_FOCUS } from "./kit/events";

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => Promise<void>;

export interface ShellChannel {
  id: number;
  onmessage: ((message: unknown) => void) | null;
  close(): void;
}

interface ShellBridge {
  label: string;
  version: string;
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent<unknown>) => void): Promise<UnlistenFn>;
  Channel: new (onmessage?: (message: unknown) => void) => ShellChannel;
}

declare global {
  interface Window {
    __LUMOVA__?: ShellBridge;
  }
}

function bridge(): ShellBridge {
  const b = window.__LUMOVA__;
  if (!b) throw new Error("pont indisponible");
  return b;
}

// The shell's own events.
export const SHELL_EVENTS = {
  focus: SHELL_FOCUS,
  dragEnter: SHELL_DRAG_ENTER,
  dragOver: SHELL_DRAG_OVER,
  dragDrop: SHELL_DRAG_DROP,
  dragLeave: SHELL_DRAG_LEAVE,
} as const;

export interface DragPosition {
  position: { x: number; y: number };
}
export interface DragDrop extends DragPosition {
  paths: string[];
}

export function windowLabel(): string {
  return bridge().label;
}

// Resolves with the core's reply; rejects with its error text (a French sentence).
// An argument left undefined is no key, as on the wire (JSON), so a stand-in sees what the core does.
export function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const sent = Object.fromEntries(Object.entries(args ?? {}).filter(([, v]) => v !== undefined));
  return bridge().invoke(cmd, sent) as Promise<T>;
}

export function listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn> {
  return bridge().listen(event, handler as (event: ShellEvent<unknown>) => void);
}

// A channel to pass as a command argument; its messages arrive before the command's reply.
export function createChannel<T>(onMessage: (message: T) => void): ShellChannel {
  const Channel = bridge().Channel;
  return new Channel(onMessage as (message: unknown) => void);
}

export function appVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

export function readClipboardText(): Promise<string | null> {
  return invoke<string | null>("plugin:clipboard-manager|read_text");
}

export function writeClipboardText(text: string): Promise<void> {
  return invoke<null>("plugin:clipboard-manager|write_text", { text }).then(() => undefined);
}
