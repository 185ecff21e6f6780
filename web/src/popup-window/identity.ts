// Whether the bar already asked for the user's name before a first message.
const IDENTITY_KEY = "lumova.identity-asked";

export function identityAsked(): boolean {
  try {
    return window.localStorage.getItem(IDENTITY_KEY) === "1";
  } catch {
    return true;
  }
}

export function markIdentityAsked(): void {
  try {
    window.localStorage.setItem(IDENTITY_KEY, "1");
  } catch {
    // Dropped: the question may come back once.
  }
}

// "Name, company" as typed in answer: the company is what follows the first comma.
export function profileFromAnswer<P extends { name: string; company: string }>(profile: P, answer: string): P {
  const comma = answer.indexOf(",");
  return {
    ...profile,
    name: (comma < 0 ? answer : answer.slice(0, comma)).trim(),
    company: comma < 0 ? "" : answer.slice(comma + 1).trim(),
  };
}
