import { afterEach, describe, expect, it, vi } from "vitest";
import {
  appVersion,
  createChannel,
  invoke,
  listen,
  readClipboardText,
  windowLabel,
  writeClipboardText,
} from "./bridge";

function install(invokeImpl: (cmd: string, args?: unknown) => Promise<unknown>) {
  const invokeMock = vi.fn(invokeImpl);
  const listenMock = vi.fn(async () => async () => {});
  class Channel {
    static last: Channel | null = null;
    id = 7;
    constructor(public onmessage: ((m: unknown) => void) | null = null) {
      Channel.last = this;
    }
    close() {}
  }
  window.__LUMOVA__ = { label: "popup", version: "0.4.4", invoke: invokeMock, listen: listenMock, Channel };
  return { invokeMock, listenMock, Channel };
}

afterEach(() => {
  delete window.__LUMOVA__;
});

describe("bridge", () => {
  it("reads the window label the shell injected", () => {
    install(async () => null);
    expect(windowLabel()).toBe("popup");
  });

  it("sends the built-in operations under their wire names with their keys", async () => {
    const { invokeMock } = install(async (cmd) => (cmd === "plugin:app|version" ? "0.4.4" : "copié"));
    await expect(appVersion()).resolves.toBe("0.4.4");
    await expect(readClipboardText()).resolves.toBe("copié");
    await expect(writeClipboardText("texte")).resolves.toBeUndefined();
    expect(invokeMock.mock.calls).toEqual([
      ["plugin:app|version", {}],
      ["plugin:clipboard-manager|read_text", {}],
      ["plugin:clipboard-manager|write_text", { text: "texte" }],
    ]);
  });

  it("sends no key for an argument left undefined, as the wire does", async () => {
    const { invokeMock } = install(async () => null);
    await invoke("insert_result", { text: "a", html: undefined, follow: null });
    expect(invokeMock.mock.calls).toStrictEqual([["insert_result", { text: "a", follow: null }]]);
  });

  it("passes the core's French error text through unchanged", async () => {
    install(async () => {
      throw "Commande introuvable : nulle_part";
    });
    await expect(invoke("nulle_part")).rejects.toBe("Commande introuvable : nulle_part");
  });

  it("hands listen and channels to the shell's bridge", async () => {
    const { listenMock, Channel } = install(async () => null);
    const handler = vi.fn();
    const unlisten = await listen<number>("engine-status", handler);
    expect(listenMock).toHaveBeenCalledWith("engine-status", handler);
    await expect(unlisten()).resolves.toBeUndefined();

    const seen: string[] = [];
    const channel = createChannel<string>((m) => seen.push(m));
    expect(channel).toBe(Channel.last);
    channel.onmessage?.("delta");
    expect(seen).toEqual(["delta"]);
  });

  it("fails plainly when the page runs outside the shell", () => {
    expect(() => windowLabel()).toThrow("pont indisponible");
  });
});
