// The rule of every plain control: the setter, then a reload; a refused change reloads nothing.
export async function apply(setter: () => Promise<unknown>, reload: () => Promise<void>): Promise<void> {
  try {
    await setter();
  } catch {
    return;
  }
  await reload();
}

// Setters that must run one after the other. It stops at the first refusal, and still reloads
// when an earlier one went through: the control must not show a value that is no longer stored.
export async function applyInOrder(setters: (() => Promise<unknown>)[], reload: () => Promise<void>): Promise<void> {
  let done = 0;
  for (const setter of setters) {
    try {
      await setter();
    } catch {
      break;
    }
    done += 1;
  }
  if (done > 0) await reload();
}
