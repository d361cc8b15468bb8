// Following the core's events. Registrations finish later than subscribe returns, so the
// unsubscribe function may run first; it then takes effect once the last registration is in.
import { insideApp, nativeListen, type Unlisten } from "./bridge";
import { preview } from "../preview/PreviewBackend";

export interface EventHandlers {
  progress?: (p: any) => void;
  plan?: (p: any) => void;
  finished?: (p: any) => void;
  updateProgress?: (p: any) => void;
  openChat?: (friendId: any) => void;
  trayHidden?: () => void;
  addonProgress?: (p: any) => void;
}

export const eventNames: Record<keyof EventHandlers, string> = {
  progress: "download://progress",
  plan: "download://plan",
  finished: "download://finished",
  updateProgress: "launcher://update-progress",
  openChat: "notify://open-chat",
  trayHidden: "tray://hidden",
  addonProgress: "addons://progress",
};

export function subscribe(handlers: EventHandlers): () => void {
  const entries = (Object.keys(eventNames) as (keyof EventHandlers)[])
    .filter((k) => typeof handlers[k] === "function")
    .map((k) => {
      const fn = handlers[k] as (p?: unknown) => void;
      return [eventNames[k], k === "trayHidden" ? () => fn() : (p: unknown) => fn(p)] as const;
    });
  if (!insideApp()) return preview().addListeners(entries);

  let removed = false;
  let unlistens: Unlisten[] | null = null;
  Promise.allSettled(entries.map(([name, fn]) => nativeListen(name, fn))).then((results) => {
    const all = results.flatMap((r) => (r.status === "fulfilled" ? [r.value] : []));
    unlistens = all;
    if (removed) all.forEach((u) => u());
  });
  return () => {
    if (removed) return;
    removed = true;
    unlistens?.forEach((u) => u());
  };
}
