// Skill icons in the option list and the files' thumbnails or glyphs.
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Entry, EntryFile } from "../records";
import { input, mountBar, skill, summon } from "./barFixture";
import { EntryChips, thumbnailSource } from "./EntryChips";
import { resetBarAnimationsForTests } from "./shell";
import { SkillIcon, skillDrawings, skillIconName } from "./SkillIcon";

const JPEG = "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEw8UHRofHh0aHBwgJC4nICIsIxwcKDcpLDAxNDQ0Hyc5PTgyPC4zNDL/wAALCAABAAEBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAACf/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAD8AKp//2Q==";

const file = (extra: Partial<EntryFile>): EntryFile => ({
  name: "photo.jpg",
  kind: "image",
  words: 0,
  seconds: null,
  pages: null,
  thumbnail: null,
  error: null,
  errorDetail: null,
  ...extra,
});

beforeEach(() => {
  resetBarAnimationsForTests();
  window.matchMedia = vi.fn().mockReturnValue({ matches: true, addEventListener() {}, removeEventListener() {} });
});
afterEach(() => {
  cleanup();
  window.localStorage.clear();
});

describe("skill icons", () => {
  it.each([
    ["corriger", "1"],
    ["reformuler", "1"],
    ["traduire", "1"],
    ["repondre", "1"],
    ["extraire", "1"],
    ["comparer", "1"],
    ["synthese", "1"],
    ["mettre-au-propre", "1 2"],
    ["expliquer", "1 2"],
    ["rediger", "2 3"],
    ["resumer", "2 3"],
    ["ma-skill", "2 3"],
    ["constructor", "2 3"],
    [null, "2 3"],
  ])("%s accents layers %s", (id, accent) => {
    const { container } = render(<SkillIcon skill={id} />);
    const svg = container.querySelector("svg.icone-duo") as SVGElement;
    expect(svg.getAttribute("data-accent")).toBe(accent);
    expect(svg.getAttribute("aria-hidden")).toBe("true");
    // Every accented layer exists, and something stays grey.
    const layers = svg.children.length;
    for (const n of accent.split(" ").map(Number)) expect(n).toBeLessThanOrEqual(layers);
    expect(accent.split(" ").length).toBeLessThan(layers);
  });

  it("any other skill and the free request draw the writing icon", () => {
    expect(skillIconName("inconnue")).toBe("rediger");
    expect(skillIconName(null)).toBe("rediger");
    expect(Object.keys(skillDrawings).sort()).toEqual(
      ["comparer", "corriger", "expliquer", "extraire", "mettre-au-propre", "rediger", "reformuler", "repondre", "resumer", "synthese", "traduire"],
    );
  });

  it("each option of the list carries its skill's icon, the free one the writing icon", async () => {
    mountBar(undefined, { skills: [skill("corriger", "Corriger"), skill("resumer", "Résumer"), skill("autre", "Autre")] });
    await summon("un texte à revoir");
    const icons = () =>
      [...screen.getByTestId("skill-list").querySelectorAll("[role=option]")].map((o) => o.querySelector("svg.icone-duo")?.getAttribute("data-icon"));
    await waitFor(() => expect(icons()).toEqual(["corriger", "resumer"]));
    // Typed: the unknown skill that matches, then the free request.
    fireEvent.change(input(), { target: { value: "autre" } });
    await waitFor(() => expect(icons()).toEqual(["rediger", "rediger"]));
    expect(screen.getByTestId("skill-list").textContent).toContain("Autre");
  });
});

describe("file thumbnails", () => {
  it.each([
    ["the core's JPEG", file({ thumbnail: JPEG }), JPEG],
    ["no thumbnail", file({}), null],
    ["a PNG", file({ thumbnail: "data:image/png;base64,iVBORw0KGgo=" }), null],
    ["an SVG", file({ thumbnail: "data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=" }), null],
    ["an address", file({ thumbnail: "http://127.0.0.1:9/x.jpg" }), null],
    ["a prefix with something else", file({ thumbnail: "data:image/jpeg;base64,\"><img src=x>" }), null],
    ["upper-case prefix", file({ thumbnail: JPEG.replace("data:image/jpeg", "DATA:IMAGE/JPEG") }), null],
    ["empty data", file({ thumbnail: "data:image/jpeg;base64," }), null],
    ["a number", file({ thumbnail: 7 as unknown as string }), null],
    ["a failed picture", file({ thumbnail: JPEG, error: "Illisible" }), null],
    ["a document", file({ kind: "document", thumbnail: JPEG }), null],
  ])("%s", (_, f, expected) => {
    expect(thumbnailSource(f)).toBe(expected);
  });

  it("pictures show their thumbnail, recordings and the rest their glyph", () => {
    const entry: Entry = {
      source: "added",
      folder: "/home/u",
      files: [
        file({ name: "photo.jpg", thumbnail: JPEG }),
        file({ name: "note.m4a", kind: "audio", seconds: 90 }),
        file({ name: "rapport.pdf", kind: "document", words: 12 }),
        file({ name: "abîmée.png", thumbnail: "data:image/png;base64,AAAA" }),
      ],
    };
    render(<EntryChips entry={entry} placement={null} />);
    const chips = screen.getAllByRole("listitem");
    const mark = (i: number) => chips[i].querySelector("[data-testid^=file-]")?.getAttribute("data-testid");
    expect([0, 1, 2, 3].map(mark)).toEqual(["file-thumbnail", "file-glyph-audio", "file-glyph-document", "file-glyph-document"]);
    const img = chips[0].querySelector("img") as HTMLImageElement;
    expect(img.getAttribute("src")).toBe(JPEG);
    expect(img.getAttribute("alt")).toBe("");
  });
});
