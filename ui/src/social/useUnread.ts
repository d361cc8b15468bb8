import { useCallback, useEffect, useRef, useState } from "react";
import { commands } from "../ipc/commands";
import { useI18n } from "../i18n/I18nProvider";

export const unreadTiming = { nextMs: 15_000, hiddenMs: 20_000 };
export type Counts = Record<string, number>;

function readCounts(reply: unknown): Counts {
  const r = reply as { state?: string; data?: { unread?: unknown } } | null;
  const out: Counts = {};
  if (r?.state !== "ok" || !r.data?.unread || typeof r.data.unread !== "object") return out;
  for (const [id, n] of Object.entries(r.data.unread as Record<string, unknown>))
    if (typeof n === "number" && Number.isFinite(n) && n > 0) out[id] = n;
  return out;
}

export function useUnread(signedIn: boolean, onNew: (increases: Counts) => void) {
  const { tag } = useI18n();
  const [unread, setUnread] = useState<Counts>({});
  const previous = useRef<Counts>({});
  const onNewRef = useRef(onNew);
  onNewRef.current = onNew;

  useEffect(() => {
    if (!signedIn) {
      // The next sign-in counts everything unread as new.
      previous.current = {};
      setUnread({});
      return;
    }
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const poll = async () => {
      try {
        const counts = readCounts(await commands.messages(tag, { do: "unread" }));
        if (!live) return;
        const increases: Counts = {};
        for (const [id, n] of Object.entries(counts)) {
          const more = n - (previous.current[id] ?? 0);
          if (more > 0) increases[id] = more;
        }
        previous.current = counts;
        setUnread(counts);
        if (Object.keys(increases).length) onNewRef.current(increases);
      } catch {
        // Tried again at the next poll.
      }
      if (!live) return;
      timer = setTimeout(poll, document.hidden ? unreadTiming.hiddenMs : unreadTiming.nextMs);
    };
    void poll();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [signedIn, tag]);

  const seen = useCallback((friendId: number | string) => {
    const key = String(friendId);
    const drop = (c: Counts) => {
      if (!(key in c)) return c;
      const { [key]: _gone, ...rest } = c;
      void _gone;
      return rest;
    };
    previous.current = drop(previous.current);
    setUnread(drop);
  }, []);

  return { unread, seen };
}
