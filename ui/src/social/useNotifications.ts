import { useCallback, useEffect, useRef } from "react";
import { commands } from "../ipc/commands";
import { windowActions } from "../ipc/native";
import { subscribe } from "../ipc/subscribe";
import { useI18n } from "../i18n/I18nProvider";
import type { Settings } from "../types";
import type { FriendsData, Presence } from "./model";
import type { Counts } from "./useUnread";

const ignore = () => undefined;

// Desktop notifications for new messages and friend requests, only while the player looks elsewhere.
export function useNotifications(friends: FriendsData | null, settings: Settings | undefined | null, presence: Presence) {
  const { t } = useI18n();
  const now = useRef({ friends, settings, presence, t });
  now.current = { friends, settings, presence, t };

  const notify = useCallback((enabled: boolean | undefined, title: string, body: string, friend: number | null) => {
    if (!enabled || now.current.presence === "busy" || document.hasFocus()) return;
    windowActions
      .attention()
      .catch(ignore)
      .then(() => commands.notify(title, body, friend))
      .catch(ignore);
  }, []);

  // Requests are new against the previous data; the first data after a sign-in only sets the mark.
  const knownRequests = useRef<Set<number> | null>(null);
  useEffect(() => {
    if (!friends) {
      knownRequests.current = null;
      return;
    }
    const ids = new Set(friends.incoming.map((r) => r.id));
    const known = knownRequests.current;
    knownRequests.current = ids;
    if (!known) return;
    const { settings: s, t: tr } = now.current;
    for (const r of friends.incoming)
      if (!known.has(r.id)) notify(s?.notify_requests, r.name, tr("notify.request", { name: r.name }), null);
  }, [friends, notify]);

  return useCallback(
    (increases: Counts) => {
      const { friends: data, settings: s, t: tr } = now.current;
      for (const [id, count] of Object.entries(increases)) {
        const title = data?.friends.find((f) => String(f.id) === id)?.name || "Orvellin";
        const body = count === 1 ? tr("notify.message", { name: title }) : tr("notify.messages", { count });
        notify(s?.notify_messages, title, body, Number(id));
      }
    },
    [notify],
  );
}

const TOLD_KEY = "tray-told";

// The tray menu speaks the page's language; the first hide to the tray is explained once, for good.
export function useTrayWords() {
  const { t } = useI18n();
  const tRef = useRef(t);
  tRef.current = t;
  useEffect(() => {
    commands.trayWords(t("tray.open"), t("tray.quit")).catch(ignore);
  }, [t]);
  useEffect(
    () =>
      subscribe({
        trayHidden: () => {
          if (localStorage.getItem(TOLD_KEY) !== null) return;
          localStorage.setItem(TOLD_KEY, "1");
          commands.notify(tRef.current("tray.hidden"), tRef.current("tray.hiddenHint"), null).catch(ignore);
        },
      }),
    [],
  );
}
