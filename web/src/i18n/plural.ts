// Plural rules of the catalogs: each catalog picks its words with the rule of its own language.

// French: the plural only above 1, so 0 and 1 are singular.
export const frPlural = (n: number, one: string, other: string): string => (n > 1 ? other : one);

// English, German, Spanish, Italian, Dutch, Portuguese: the first form for exactly 1.
export const onePlural = (n: number, one: string, other: string): string => (n === 1 ? one : other);

// Polish: 1; then 2-4 outside 12-14; then the rest.
export function plPlural(n: number, one: string, few: string, many: string): string {
  if (n === 1) return one;
  const d = n % 10;
  const h = n % 100;
  if (d >= 2 && d <= 4 && (h < 12 || h > 14)) return few;
  return many;
}

// Job titles are written as one "."-separated text; none contains a full stop.
export const splitJobs = (text: string): string[] => text.split(".");

// Minutes on two digits after the hours, when there are any.
export const twoDigits = (n: number): string => String(n).padStart(2, "0");
