// The one road to the native core. Whether the page runs inside the application is decided once,
// when this module is first evaluated: the native side injects window.__ORV__ before any script runs.
import { preview } from "../preview/PreviewBackend";

export type Unlisten = () => void;
export interface EventMessage<T = unknown> {
  event: string;
  payload: T;
}
interface NativeBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, fn: (msg: EventMessage) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __ORV__?: NativeBridge;
  }
}

const native: NativeBridge | undefined = typeof window !== "undefined" ? window.__ORV__ : undefined;

export const insideApp = (): boolean => native !== undefined;

export function invokeCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  if (native) return native.invoke(name, args) as Promise<T>;
  return preview().invoke(name, args) as Promise<T>;
}

// Only for the framework modules: a listen on the native bridge (inside the application).
export function nativeListen(event: string, fn: (payload: unknown) => void): Promise<Unlisten> {
  if (!native) return Promise.reject("нет моста приложения");
  return native.listen(event, (m) => fn(m.payload));
}
