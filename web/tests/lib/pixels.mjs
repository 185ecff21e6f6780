// The one pixel rule of the page captures: a capture differs from its reference when more than
// 0.05 % of its pixels have a channel (alpha included) off by more than 32.
import pixelmatch from "pixelmatch";
import { PNG } from "pngjs";

export const rule = { channel: 32, share: 0.0005 };

export function differingPixels(a, b) {
  let count = 0;
  for (let i = 0; i < a.length; i += 4) {
    if (
      Math.abs(a[i] - b[i]) > rule.channel ||
      Math.abs(a[i + 1] - b[i + 1]) > rule.channel ||
      Math.abs(a[i + 2] - b[i + 2]) > rule.channel ||
      Math.abs(a[i + 3] - b[i + 3]) > rule.channel
    )
      count++;
  }
  return count;
}

// { ok, message, diff }: `diff` a PNG marking the changes for a person to look at.
export function comparePng(referenceBytes, captureBytes) {
  // The same engine draws the same page to the same bytes: nothing to decode.
  if (Buffer.from(referenceBytes).equals(Buffer.from(captureBytes))) return { ok: true, message: "0 pixels differ" };
  const ref = PNG.sync.read(referenceBytes);
  const cap = PNG.sync.read(captureBytes);
  if (ref.width !== cap.width || ref.height !== cap.height)
    return { ok: false, message: `size ${cap.width} × ${cap.height}, reference ${ref.width} × ${ref.height}` };
  const count = differingPixels(ref.data, cap.data);
  const total = ref.width * ref.height;
  if (count <= rule.share * total) return { ok: true, message: `${count} pixels differ` };
  const out = new PNG({ width: ref.width, height: ref.height });
  pixelmatch(ref.data, cap.data, out.data, ref.width, ref.height, { threshold: 0.1 });
  return { ok: false, message: `${count} of ${total} pixels differ`, diff: PNG.sync.write(out) };
}
