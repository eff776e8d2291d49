import { ShellEventRecord, ShellIpc } from '../app/core/shell-ipc';

type Answer = (args: Record<string, unknown>) => unknown;

/** A stand-in for the shell's page API: canned command answers and events fired by the test. */
export class FakeIpc implements ShellIpc {
  readonly calls: { cmd: string; args: Record<string, unknown> }[] = [];
  readonly refusedEvents = new Set<string>();
  private readonly answers = new Map<string, Answer>();
  private readonly callbacks = new Map<number, (record: ShellEventRecord) => void>();
  private readonly listeners = new Map<number, { event: string; handler: number }>();
  private nextId = 1;

  answer(cmd: string, answer: Answer): this {
    this.answers.set(cmd, answer);
    return this;
  }

  invoke(cmd: string, args: object = {}): Promise<unknown> {
    const a = args as Record<string, unknown>;
    this.calls.push({ cmd, args: a });
    if (cmd === 'plugin:event|listen') return this.listen(a);
    if (cmd === 'plugin:event|unlisten') {
      this.listeners.delete(a['eventId'] as number);
      return Promise.resolve(null);
    }
    const answer = this.answers.get(cmd);
    if (!answer) return Promise.reject(`Command ${cmd} not found`);
    return Promise.resolve().then(() => answer(a));
  }

  transformCallback(fn: (record: ShellEventRecord) => void): number {
    const id = this.nextId++;
    this.callbacks.set(id, fn);
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }

  /** Delivers an event to every live subscription of that name. */
  emit(event: string, payload: unknown): void {
    for (const [id, l] of this.listeners) {
      if (l.event === event) this.callbacks.get(l.handler)?.({ event, id, payload });
    }
  }

  count(cmd: string): number {
    return this.calls.filter((c) => c.cmd === cmd).length;
  }

  listening(event: string): number {
    return [...this.listeners.values()].filter((l) => l.event === event && this.callbacks.has(l.handler))
      .length;
  }

  get callbackCount(): number {
    return this.callbacks.size;
  }

  private listen(args: Record<string, unknown>): Promise<unknown> {
    const event = args['event'] as string;
    if (this.refusedEvents.has(event)) return Promise.reject(`event.listen not allowed for ${event}`);
    const id = this.nextId++;
    this.listeners.set(id, { event, handler: args['handler'] as number });
    return Promise.resolve(id);
  }
}

/** A promise whose settling the test controls. */
export function deferred<T>(): { promise: Promise<T>; resolve: (v: T) => void; reject: (e: unknown) => void } {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets every pending promise callback run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await new Promise<void>((r) => setTimeout(r, 0));
}

/** The element's text nodes, trimmed and joined by single blanks (templates drop blanks between tags). */
export function visibleText(el: Element): string {
  const parts: string[] = [];
  const walker = el.ownerDocument.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const t = n.textContent!.replace(/\s+/g, ' ').trim();
    if (t) parts.push(t);
  }
  return parts.join(' ');
}
