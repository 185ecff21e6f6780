// A stand-in for the shell's bridge in unit tests: records every call and answers from a table.
// Listeners are kept so tests can emit events; channels passed as arguments are kept so a test
// (or its answer function) can post run updates before the command's reply.
import { vi } from "vitest";

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeChannel {
  id: number;
  onmessage: ((m: unknown) => void) | null;
  close(): void;
}

export interface FakeBridge {
  calls: Call[];
  emit(event: string, payload: unknown): void;
  listeners(event: string): number;
}

let bridgeState: {
  handlers: Map<string, Set<(e: { event: string; id: number; payload: unknown }) => void>>;
} | null = null;

export function installBridge(
  answer: (cmd: string, args: Record<string, unknown>) => unknown = () => null,
  label = "main",
): Call[] {
  const calls: Call[] = [];
  const handlers = new Map<string, Set<(e: { event: string; id: number; payload: unknown }) => void>>();
  bridgeState = { handlers };
  let nextChannel = 1;
  window.__LUMOVA__ = {
    label,
    version: "0.4.4",
    invoke: vi.fn(async (cmd: string, args?: unknown) => {
      const a = (args ?? {}) as Record<string, unknown>;
      calls.push({ cmd, args: a });
      return answer(cmd, a);
    }),
    listen: vi.fn(async (event: string, handler: (e: { event: string; id: number; payload: unknown }) => void) => {
      const set = handlers.get(event) ?? new Set();
      set.add(handler);
      handlers.set(event, set);
      return async () => {
        set.delete(handler);
      };
    }),
    Channel: class implements FakeChannel {
      id = nextChannel++;
      onmessage: ((m: unknown) => void) | null;
      constructor(onmessage?: (m: unknown) => void) {
        this.onmessage = onmessage ?? null;
      }
      close() {}
    },
  };
  return calls;
}

// Delivers an event to the page's listeners as the shell would.
export function emitEvent(event: string, payload: unknown): void {
  for (const h of bridgeState?.handlers.get(event) ?? []) h({ event, id: 0, payload });
}

export function listenerCount(event: string): number {
  return bridgeState?.handlers.get(event)?.size ?? 0;
}

// Posts messages on the channel a command received as `onEvent`.
export function postToChannel(args: Record<string, unknown>, ...messages: unknown[]): void {
  const channel = args.onEvent as FakeChannel | undefined;
  for (const m of messages) channel?.onmessage?.(m);
}
