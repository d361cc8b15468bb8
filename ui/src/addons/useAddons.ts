// The addon state of the main screen: the last list per game, one operation at a time, the archive's
// progress. It lives with the screen so a running install survives a change of view.
import { useCallback, useEffect, useRef, useState } from "react";
import { commands } from "../ipc/commands";
import { subscribe } from "../ipc/subscribe";
import type { Localized } from "../types";

export type AddonState = "absent" | "installed" | "outdated" | "theirs";
export interface Addon {
  id: string;
  name: string;
  author: string;
  category: string;
  summary: Localized;
  features: Localized[];
  tested: boolean;
  command: string;
  released: string;
  icon: string | null;
  images: string[];
  page: string;
  version: string;
  url: string;
  sha256: string;
  size: number;
  folders: string[];
  requires: string[];
  state: AddonState;
}
export interface AddonSet {
  id: string;
  name: Localized;
  addons: string[];
}
export interface OwnAddon {
  name: string;
  version: string;
  folders: string[];
}
export interface AddonOverview {
  ready: boolean;
  addons: Addon[];
  sets: AddonSet[];
  own: OwnAddon[];
}
export interface AddonProgress {
  id: string;
  percent: number;
}

export interface AddonsHook {
  list: AddonOverview | undefined;
  failed: string;
  busy: string[];
  progress: AddonProgress | null;
  load: () => void;
  install: (ids: string[]) => Promise<boolean>;
  remove: (id: string) => Promise<boolean>;
  openFolder: () => void;
}

const failureText = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

export const addonPercent = (downloaded: number, total: number) => (total > 0 ? Math.min(100, (downloaded / total) * 100) : 0);

export function useAddons(gameId: string, active: boolean, onError: (text: string) => void): AddonsHook {
  const [lists, setLists] = useState<Record<string, AddonOverview>>({});
  const [failed, setFailed] = useState("");
  const [busy, setBusy] = useState<string[]>([]);
  const [progress, setProgress] = useState<AddonProgress | null>(null);
  const running = useRef(false);
  const live = useRef(true);
  const gameRef = useRef(gameId);
  gameRef.current = gameId;
  const errorRef = useRef(onError);
  errorRef.current = onError;

  useEffect(() => {
    live.current = true;
    const off = subscribe({
      addonProgress: (p: { id: string; downloaded: number; total: number }) => {
        if (live.current) setProgress({ id: p.id, percent: addonPercent(p.downloaded, p.total) });
      },
    });
    return () => {
      live.current = false;
      off();
    };
  }, []);

  // The reply lands under its own game, so a late one never shows as another game's list.
  const loadFor = useCallback(async (id: string) => {
    if (!id) return;
    setFailed("");
    try {
      const o = (await commands.addons(id)) as AddonOverview;
      if (live.current && o) setLists((m) => ({ ...m, [id]: o }));
    } catch (e) {
      if (live.current) setFailed(failureText(e));
    }
  }, []);
  const load = useCallback(() => void loadFor(gameRef.current), [loadFor]);

  useEffect(() => {
    if (active && gameId) void loadFor(gameId);
  }, [active, gameId, loadFor]);

  const operate = useCallback(
    async (ids: string[], call: (game: string) => Promise<unknown>) => {
      if (running.current) return false;
      running.current = true;
      setBusy(ids);
      const game = gameRef.current;
      let ok = true;
      try {
        await call(game);
      } catch (e) {
        ok = false;
        errorRef.current(failureText(e));
      }
      await loadFor(game);
      running.current = false;
      if (live.current) {
        setBusy([]);
        setProgress(null);
      }
      return ok;
    },
    [loadFor],
  );

  const install = useCallback((ids: string[]) => operate(ids, (game) => commands.installAddons(game, ids)), [operate]);
  const remove = useCallback((id: string) => operate([id], (game) => commands.removeAddon(game, id)), [operate]);
  const openFolder = useCallback(() => {
    commands.openAddonsFolder(gameRef.current).catch((e) => errorRef.current(failureText(e)));
  }, []);

  return { list: lists[gameId], failed, busy, progress, load, install, remove, openFolder };
}
