// A stand-in for the shell's bridge in unit tests: records every call and answers from a table.
import { vi } from "vitest";

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export function installBridge(
  answer: (cmd: string, args: Record<string, unknown>) => unknown = () => null,
  label = "main",
): Call[] {
  const calls: Call[] = [];
  window.__LUMOVA__ = {
    label,
    version: "0.4.4",
    invoke: vi.fn(async (cmd: string, args?: unknown) => {
      const a = (args ?? {}) as Record<string, unknown>;
      calls.push({ cmd, args: a });
      return answer(cmd, a);
    }),
    listen: vi.fn(async () => async () => undefined),
    Channel: class {
      id = 1;
      onmessage: ((m: unknown) => void) | null = null;
      close() {}
    },
  };
  return calls;
}
