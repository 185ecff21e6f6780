import { afterEach, describe, expect, it } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import DemoPage from "./DemoPage";

function install(invoke: (cmd: string, args?: unknown) => Promise<unknown>) {
  class Channel {
    id = 1;
    onmessage = null;
    close() {}
  }
  window.__LUMOVA__ = { label: "main", version: "0.4.4", invoke, listen: async () => async () => {}, Channel };
}

afterEach(() => {
  cleanup();
  delete window.__LUMOVA__;
});

describe("DemoPage", () => {
  it("shows its window label and the core's reply", async () => {
    const calls: unknown[] = [];
    install(async (cmd, args) => {
      calls.push([cmd, args]);
      return { language: "fr", system: "fr" };
    });
    render(<DemoPage label="main" />);
    expect(screen.getByTestId("label")).toHaveTextContent("main");
    expect(await screen.findByTestId("reply")).toHaveTextContent("réponse du cœur pour « main » : fr");
    expect(calls[0]).toEqual(["app_language", {}]);
  });

  it("shows the error text when the command fails", async () => {
    install(async () => {
      throw "Commande introuvable : app_language";
    });
    render(<DemoPage label="popup" />);
    expect(await screen.findByTestId("error")).toHaveTextContent("Commande introuvable : app_language");
  });
});
