// The page side of a fake window shell: installed before the page's scripts, it answers
// commands from a table the test hands in and lets the test fire native events.

/** Runs inside the page (serialised by addInitScript); answers are {ok: value} or {err: text}. */
function installFakeBridge(answers) {
  const calls = [];
  const callbacks = new Map();
  const listeners = new Map();
  let nextId = 1;
  window.__fake = {
    calls,
    answers,
    emit(event, payload) {
      for (const [id, l] of listeners) {
        if (l.event === event) callbacks.get(l.handler)?.({ event, id, payload });
      }
    },
    count(cmd) {
      return calls.filter((c) => c.cmd === cmd).length;
    },
    listening(event) {
      return [...listeners.values()].filter((l) => l.event === event).length;
    },
  };
  window.__QUILLORA_IPC__ = {
    invoke(cmd, args = {}) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      if (cmd === 'plugin:event|listen') {
        const id = nextId++;
        listeners.set(id, { event: args.event, handler: args.handler });
        return Promise.resolve(id);
      }
      if (cmd === 'plugin:event|unlisten') {
        listeners.delete(args.eventId);
        return Promise.resolve(null);
      }
      const answer = answers[cmd];
      if (answer === undefined) return Promise.reject(`Command ${cmd} not found`);
      if ('err' in answer) return Promise.reject(answer.err);
      return Promise.resolve(structuredClone(answer.ok));
    },
    transformCallback(fn) {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  };
}

/** The fake shell as the source of a script, for a browser driven without Playwright. */
export const fakeBridgeScript = (answers) => `(${installFakeBridge})(${JSON.stringify(answers)});`;

/** Opens a page with the fake shell in place. */
export async function pageWithFakeShell(context, answers) {
  const page = await context.newPage();
  await page.addInitScript(installFakeBridge, answers);
  return page;
}

export const emit = (page, event, payload) =>
  page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);

export const callCount = (page, cmd) => page.evaluate((c) => window.__fake.count(c), cmd);

export const callsOf = (page, cmd) =>
  page.evaluate((c) => window.__fake.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);

export const setAnswer = (page, cmd, answer) =>
  page.evaluate(([c, a]) => (window.__fake.answers[c] = a), [cmd, answer]);
