// The six-digit sign-in code inside a text: a copied e-mail, or what is pasted into the boxes.
export function findSixDigitCode(text: string): string | null {
  const m = /(?<!\d)(\d{3})[\s-]?(\d{3})(?!\d)/u.exec(text);
  if (!m) return null;
  // The separator is one whitespace character or hyphen at most.
  const between = text.slice(m.index + 3, m.index + m[0].length - 3);
  if (between.length > 1) return null;
  return m[1] + m[2];
}

// What a paste puts in the boxes: the code when the text holds one, else its digits, at most
// six; null when it holds no digit at all (the boxes keep what they had).
export function codeFromPaste(text: string): string | null {
  const found = findSixDigitCode(text);
  if (found) return found;
  const digits = text.replace(/\D/gu, "").slice(0, 6);
  return digits === "" ? null : digits;
}
