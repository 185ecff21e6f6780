// The pictures as their files say: sizes, RGBA stills, frame counts and frame times.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

const dir = `${import.meta.dirname}/pictures`;

function png(name: string) {
  const b = readFileSync(`${dir}/${name}.png`);
  expect(b.subarray(1, 4).toString("latin1")).toBe("PNG");
  expect(b.subarray(12, 16).toString("latin1")).toBe("IHDR");
  return { width: b.readUInt32BE(16), height: b.readUInt32BE(20), colourType: b[25], depth: b[24] };
}

function webp(name: string) {
  const b = readFileSync(`${dir}/${name}.webp`);
  expect(b.subarray(0, 4).toString("latin1")).toBe("RIFF");
  expect(b.subarray(8, 12).toString("latin1")).toBe("WEBP");
  let width = 0;
  let height = 0;
  let loops = -1;
  const durations: number[] = [];
  for (let at = 12; at + 8 <= b.length; ) {
    const id = b.subarray(at, at + 4).toString("latin1");
    const size = b.readUInt32LE(at + 4);
    const body = at + 8;
    if (id === "VP8X") {
      width = b.readUIntLE(body + 4, 3) + 1;
      height = b.readUIntLE(body + 7, 3) + 1;
    } else if (id === "ANIM") {
      loops = b.readUInt16LE(body + 4);
    } else if (id === "ANMF") {
      durations.push(b.readUIntLE(body + 12, 3));
    }
    at = body + size + (size % 2);
  }
  return { width, height, loops, durations };
}

describe("pictures", () => {
  it.each([
    ["sablier", 96],
    ["fusee", 112],
    ["fete", 96],
    ["calendrier", 256],
    ["etincelles", 96],
    ["micro", 96],
    ["ordinateur", 96],
    ["cadenas", 96],
  ])("%s.png is %i px square RGBA", (name, size) => {
    expect(png(name)).toEqual({ width: size, height: size, colourType: 6, depth: 8 });
  });
  it.each([
    ["sablier-anime", 72, 72],
    ["fusee-anime", 112, 73],
    ["fete-anime", 88, 61],
  ])("%s.webp is %i px with %i frames of 42 ms, looping forever", (name, size, frames) => {
    const w = webp(name);
    expect([w.width, w.height]).toEqual([size, size]);
    expect(w.loops).toBe(0);
    expect(w.durations).toHaveLength(frames);
    expect(new Set(w.durations)).toEqual(new Set([42]));
  });
});
