// A stand-in for the native bridge, installed before any page module loads, so the page takes its
// production path: it records calls, answers from scripts, and emits events to its listeners.
type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface FakeBridge {
  calls: { cmd: string; args: Record<string, unknown> }[];
  answers: Map<string, Handler>;
  listeners: Map<string, Set<(m: { event: string; payload: unknown }) => void>>;
  // When set, listen registrations wait until release() is called.
  holdListens: boolean;
  release(): void;
  emit(event: string, payload?: unknown): void;
  listenerCount(): number;
  reset(): void;
}

export const fake = (): FakeBridge => (globalThis as unknown as { __fakeBridge: FakeBridge }).__fakeBridge;

export function installFakeBridge(): FakeBridge {
  let held: (() => void)[] = [];
  const fake: FakeBridge = {
    calls: [],
    answers: new Map(),
    listeners: new Map(),
    holdListens: false,
    release() {
      const h = held;
      held = [];
      h.forEach((f) => f());
    },
    emit(event, payload) {
      fake.listeners.get(event)?.forEach((fn) => fn({ event, payload }));
    },
    listenerCount() {
      let n = 0;
      fake.listeners.forEach((s) => (n += s.size));
      return n;
    },
    reset() {
      fake.calls = [];
      fake.answers.clear();
      fake.listeners.clear();
      fake.holdListens = false;
      held = [];
    },
  };
  const bridge = {
    invoke(cmd: string, args: Record<string, unknown> = {}) {
      fake.calls.push({ cmd, args });
      const h = fake.answers.get(cmd);
      try {
        return Promise.resolve(h ? h(args) : null);
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen(event: string, fn: (m: { event: string; payload: unknown }) => void) {
      const register = () => {
        if (!fake.listeners.has(event)) fake.listeners.set(event, new Set());
        fake.listeners.get(event)!.add(fn);
        return () => fake.listeners.get(event)?.delete(fn);
      };
      if (!fake.holdListens) return Promise.resolve(register());
      return new Promise<() => void>((resolve) => held.push(() => resolve(register())));
    },
  };
  Object.defineProperty(window, "__ORV__", { value: bridge, configurable: true });
  (globalThis as unknown as { __fakeBridge: FakeBridge }).__fakeBridge = fake;
  return fake;
}
