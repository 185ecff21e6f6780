// A clock the page-state runners can move forward, installed before any page script of a table
// that moves it. Date and performance.now read the real time, and timers set less than a second
// ahead fire at their real time (the page's own short waits and the runner's frames go on), but
// timers set a second or more ahead wait for the runner: a countdown shows the same figure
// however long the checks and the capture take. `window.__lumovaClock.advance(ms)` moves the
// clock by `ms` at once, firing the timers that fall due in their order, each followed by the
// tasks the page runs next (a timer that schedules the next one, as a countdown does, is seen),
// so a state that takes the page half a minute is played in a few milliseconds.
(() => {
  if (window.__lumovaClock) return;
  const RealDate = Date;
  const realSetTimeout = window.setTimeout.bind(window);
  const realClearTimeout = window.clearTimeout.bind(window);
  const realSetInterval = window.setInterval.bind(window);
  const realClearInterval = window.clearInterval.bind(window);
  const realPerfNow = performance.now.bind(performance);
  const realDateNow = RealDate.now.bind(RealDate);
  let offset = 0;
  let dateOffset = 0;
  // The page's time while `advance` runs: the real time its turns take does not count, so timers
  // that re-arm after each firing stay exactly their delay apart.
  let pinned = null;
  let pinnedFrom = null;
  let nextId = 1;
  // Timers set a second or more ahead, counted: what `advance` waits for after a timer fired.
  let heldAdded = 0;
  // id → { fn, args, due, every (ms, or null for a single shot), real (the real timer's id) }
  const timers = new Map();
  const now = () => pinned ?? realPerfNow() + offset;
  const dateNow = () => (pinned === null ? realDateNow() + dateOffset : pinnedFrom.date + (pinned - pinnedFrom.perf));

  const held = 1000;
  const arm = (id, t) => {
    realClearTimeout(t.real);
    t.real = t.delay >= held ? 0 : realSetTimeout(() => fire(id), Math.max(0, t.due - now()));
  };
  const fire = (id) => {
    const t = timers.get(id);
    if (!t) return;
    if (t.every === null) timers.delete(id);
    else {
      t.due += t.every;
      arm(id, t);
    }
    t.fn(...t.args);
  };
  const add = (fn, delay, args, repeat) => {
    if (typeof fn !== "function") return (repeat ? realSetInterval : realSetTimeout)(fn, delay, ...args);
    const ms = Math.max(0, Number(delay) || 0);
    const id = nextId++;
    const t = { fn, args, delay: ms, due: now() + ms, every: repeat ? Math.max(1, ms) : null, real: 0 };
    if (ms >= held) heldAdded++;
    timers.set(id, t);
    arm(id, t);
    return id;
  };
  const drop = (id) => {
    const t = timers.get(id);
    if (!t) return;
    realClearTimeout(t.real);
    timers.delete(id);
  };
  window.setTimeout = (fn, delay, ...args) => add(fn, delay, args, false);
  window.setInterval = (fn, delay, ...args) => add(fn, delay, args, true);
  window.clearTimeout = drop;
  window.clearInterval = drop;
  performance.now = () => now();

  function ShiftedDate(...args) {
    if (!new.target) return new RealDate(dateNow()).toString();
    return args.length ? new RealDate(...args) : new RealDate(dateNow());
  }
  ShiftedDate.prototype = RealDate.prototype;
  ShiftedDate.now = () => dateNow();
  ShiftedDate.parse = RealDate.parse;
  ShiftedDate.UTC = RealDate.UTC;
  window.Date = ShiftedDate;

  // Runs what the page queued after a timer (a render, its effects, the next timer): real task
  // turns until a new held timer has come, or at least 40 turns and a second of real time
  // without one (on a busy machine the render and the effect that re-arms a countdown can take
  // longer than 40 turns; the page's short timers, such as a clipboard watch, come and go
  // meanwhile and are not what a countdown waits for).
  const turns = async () => {
    const before = heldAdded;
    const from = realPerfNow();
    for (let i = 0; heldAdded === before && (i < 40 || realPerfNow() - from < 1000); i++)
      await new Promise((ok) => realSetTimeout(ok, 0));
    await new Promise((ok) => realSetTimeout(ok, 0));
  };

  Object.defineProperty(window, "__lumovaClock", {
    value: Object.freeze({
      async advance(ms) {
        pinnedFrom = { perf: now(), date: dateNow() };
        pinned = pinnedFrom.perf;
        const target = pinned + Math.max(0, Number(ms) || 0);
        for (;;) {
          let id = null;
          let first = null;
          for (const [k, t] of timers) if (t.due <= target && (!first || t.due < first.due)) [id, first] = [k, t];
          if (!first) break;
          pinned = Math.max(pinned, first.due);
          realClearTimeout(first.real);
          fire(id);
          await turns();
        }
        const date = pinnedFrom.date + (target - pinnedFrom.perf);
        offset = target - realPerfNow();
        dateOffset = date - realDateNow();
        pinned = null;
        for (const [k, t] of timers) arm(k, t);
      },
    }),
  });
})();
