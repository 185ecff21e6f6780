import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { checkProject, type Finding } from "./kit-only";

const web = resolve(import.meta.dirname, "..");

describe("the pages reach the core only through the kit", () => {
  it("holds for every page source", () => {
    expect(checkProject(join(web, "tsconfig.json"), join(web, "src"))).toEqual([]);
  });
});

describe("the rule", () => {
  // Each file with what the rule reports in it: [line, start of the message].
  const cases: [string, string, [number, string][]][] = [
    ["pages/invoke.ts", `import { invoke } from "../bridge";\n`, [[1, "invoke is imported"]]],
    ["pages/renamed.ts", `import { listen, invoke as call } from "../bridge";\n`, [[1, "invoke is imported"]]],
    ["pages/deep/far.tsx", `import { invoke } from "../../bridge";\nexport const A = () => <b />;\n`, [[1, "invoke is imported"]]],
    ["pages/whole.ts", `import * as bridge from "../bridge";\nvoid bridge;\n`, [[1, "the whole bridge is imported"]]],
    ["pages/again.ts", `export { invoke } from "../bridge";\n`, [[1, "invoke is exported again"]]],
    ["pages/star.ts", `export * from "../bridge";\n`, [[1, "the whole bridge is exported again"]]],
    [
      "pages/spelled.ts",
      `import { listen } from "../bridge";\nvoid listen("lumova-summon", () => {});\nvoid listen(\`lumova-\${1}\`, () => {});\n`,
      [
        [2, "an event name is spelled out"],
        [3, "an event name is spelled out"],
      ],
    ],
    [
      "pages/aliased.ts",
      `import { listen as on } from "../bridge";\nvoid on(\`mic-test\`, () => {});\n`,
      [[2, "an event name is spelled out"]],
    ],
    ["pages/injected.ts", `void window.__LUMOVA__?.invoke("hide_popup");\n`, [[1, "the injected bridge is reached"]]],
    [
      "pages/clean.ts",
      [
        `import { listen, SHELL_EVENTS } from "../bridge";`,
        `import { SETTINGS_CHANGED } from "../kit/events";`,
        `import { invoke, listen as other } from "./elsewhere";`,
        `void listen(SETTINGS_CHANGED, () => {});`,
        `void listen(SHELL_EVENTS.focus, () => {});`,
        `void other("not-the-bridge", () => {});`,
        `void invoke("not-the-bridge");`,
        ``,
      ].join("\n"),
      [],
    ],
    ["kit/commands.ts", `import { invoke } from "../bridge";\nexport const a = () => invoke("a");\n`, []],
    ["bridge.ts", `export const b = () => window.__LUMOVA__;\n`, []],
    ["pages/page.test.tsx", `import { invoke, listen } from "../bridge";\nvoid listen("a", () => {});\nvoid invoke;\n`, []],
    ["test-bridge.ts", `window.__LUMOVA__ = undefined;\n`, []],
    ["testing/fakeCore.ts", `window.__LUMOVA__ = undefined;\n`, []],
  ];

  const dir = mkdtempSync(join(tmpdir(), "kit-only-"));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));
  writeFileSync(
    join(dir, "tsconfig.json"),
    JSON.stringify({ compilerOptions: { jsx: "react-jsx", noEmit: true, types: [] }, include: ["src"] }),
  );
  for (const [path, text] of cases) {
    mkdirSync(dirname(join(dir, "src", path)), { recursive: true });
    writeFileSync(join(dir, "src", path), text);
  }
  const found = checkProject(join(dir, "tsconfig.json"), join(dir, "src"));

  it.each(cases)("%s", (path, _, expected) => {
    const mine = found.filter((f: Finding) => f.file === path).map((f) => [f.line, f.message]);
    expect(mine).toHaveLength(expected.length);
    expected.forEach(([line, start], i) => expect(mine[i]).toEqual([line, expect.stringMatching(new RegExp(`^${start}`))]));
  });
});
