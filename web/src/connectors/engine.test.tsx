// The engine dot of each state, and the badge around it, as every page draws them.
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { EngineStatus, PlacementKind } from "../records";
import { EngineBadge, EngineDot, engineDotState, type EngineDotState } from "./engine";

afterEach(cleanup);

const FAILED: EngineStatus = { state: "error", message: "Téléchargement impossible : Failed to connect to 127.0.0.1 port 1" };
const colours = ["bg-vert", "bg-bleu", "bg-destructive"];
const dot = () => screen.getByTestId("engine-dot");

describe("the engine dot", () => {
  // The kind a placement or a run names, the local engine's status, then the dot drawn.
  it.each<[EngineDotState, EngineStatus | null, EngineDotState, string | null]>([
    ["local", null, "local", "bg-vert"],
    ["local", { state: "ready" }, "local", "bg-vert"],
    ["local", { state: "starting" }, "local", "bg-vert"],
    ["local", { state: "downloading", downloaded: 1, total: 4 }, "local", "bg-vert"],
    ["local", FAILED, "unavailable", "bg-destructive"],
    ["remote", null, "remote", "bg-bleu"],
    ["remote", FAILED, "remote", "bg-bleu"],
    ["unavailable", null, "unavailable", "bg-destructive"],
    ["unavailable", { state: "ready" }, "unavailable", "bg-destructive"],
    ["auto", null, "auto", null],
    ["auto", FAILED, "auto", null],
  ])("%s with the engine %o is drawn %s", (kind, engine, state, colour) => {
    expect(engineDotState(kind, engine)).toBe(state);
    render(<EngineDot kind={kind} engine={engine} />);
    expect(dot()).toHaveAttribute("data-state", state);
    expect(dot()).toHaveClass("size-2", "rounded-full");
    for (const c of colours) expect(dot().classList.contains(c)).toBe(c === colour);
    if (state === "auto") expect(dot().style.background).toBe("linear-gradient(90deg, rgb(23, 145, 79) 50%, rgb(47, 91, 255) 50%)");
    else expect(dot().getAttribute("style")).toBeNull();
  });
});

describe("the engine badge", () => {
  it.each<[PlacementKind, EngineStatus | null, string | undefined, string, string]>([
    ["local", { state: "ready" }, undefined, "IA locale", "bg-vert"],
    ["local", FAILED, "IA locale · indisponible", "IA locale · indisponible", "bg-destructive"],
    ["remote", FAILED, undefined, "IA cloud", "bg-bleu"],
    ["unavailable", null, undefined, "IA indisponible", "bg-destructive"],
  ])("%s with the engine %o reads its label beside its dot", (kind, engine, label, text, colour) => {
    render(<EngineBadge kind={kind} engine={engine} label={label} title="pourquoi" />);
    const badge = screen.getByTestId("engine-badge");
    expect(badge).toHaveTextContent(text);
    expect(badge).toHaveAttribute("title", "pourquoi");
    expect(dot()).toHaveClass(colour);
  });

  it("shows nothing without a kind", () => {
    const { container } = render(<EngineBadge kind={null} engine={FAILED} />);
    expect(container).toBeEmptyDOMElement();
  });
});
