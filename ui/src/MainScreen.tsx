import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { commands } from "./ipc/commands";
import { subscribe } from "./ipc/subscribe";
import { appVersion, openExternal, revealInFolder, windowActions } from "./ipc/native";
import { useI18n } from "./i18n/I18nProvider";
import { formatters } from "./format/formatters";
import { FatalScreen, LoadingScreen } from "./components/Screens";
import { Toasts } from "./components/Toasts";
import { ConfirmDialog } from "./components/ConfirmDialog";
import { GameTabs, TopBar, WindowControls, type View } from "./components/Chrome";
import { ActionColumn, GameHero } from "./game/GamePage";
import { GameBackdrop, GamesGrid, NewsCarousel, WhatsNew, type ChangeItem } from "./game/HomeViews";
import { ShopPage } from "./shop/ShopPage";
import { VotePage } from "./shop/VotePage";
import { applyAccent, BUILT_IN_GAME, chooseActive, toDownload, type Catalog, type GameStatus, type NewsEntry, type Progress } from "./game/model";
import type { Settings, ToastEntry } from "./types";
import { AccountBlock } from "./social/AccountBlock";
import { SocialColumn } from "./social/SocialColumn";
import { TagChooser } from "./social/TagChooser";
import { usePresence } from "./social/presence";
import { useFriends } from "./social/useFriends";
import { useUnread } from "./social/useUnread";
import { useNotifications, useTrayWords } from "./social/useNotifications";
import { InstallDialog } from "./dialogs/InstallDialog";
import { SettingsDialog, type UpdateInfo } from "./dialogs/SettingsDialog";
import { LauncherUpdateDialog } from "./dialogs/LauncherUpdateDialog";
import { useAddons } from "./addons/useAddons";
import { AddonsPage } from "./addons/AddonsPage";

export interface MainScreenProps {
  settings: Settings | undefined;
  setSettings: (s: Settings) => void;
}

export const timing = {
  catalogMs: 900_000,
  updateCheckMs: 3_600_000,
  realmMs: 60_000,
  runningPollMs: 5_000,
  statusAfterLaunchMs: 3_000,
  quitAfterLaunchMs: 1_200,
  minimizeAfterLaunchMs: 800,
  signOutSyncMs: 1_500,
  autoUpdateOfferMs: 8_000,
};
const NEWS_SHOWN = 5;
const UPDATE_INSTALLING_KEY = "update.installing";
const fallbackKeys: Record<string, string> = {
  sign_in_again: "launch.signInAgain",
  no_game_account: "launch.noGameAccount",
  unavailable: "launch.idUnavailable",
};

export interface Profile {
  displayName: string;
  email: string;
  picture: string;
  offline: boolean;
}
export interface UpdateOffer {
  available: boolean;
  version: string;
  [k: string]: unknown;
}
type Confirmation = "logout" | "uninstall" | "update" | "repair";

const failureText = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

// Turns a site article into a news item; the date becomes day and month name in the page's language.
function siteItem(item: Record<string, unknown>, tag: string): NewsEntry {
  const published = typeof item.published_at === "string" ? Date.parse(item.published_at) : NaN;
  return {
    id: item.id as string,
    title: item.title as NewsEntry["title"],
    category: item.category as NewsEntry["category"],
    date: Number.isFinite(published) ? new Intl.DateTimeFormat(tag, { day: "numeric", month: "long" }).format(published) : "",
    image: (item.image as string) ?? "",
    url: (item.url as string) ?? "",
    excerpt: item.excerpt as NewsEntry["excerpt"],
  };
}

// Sign-in numbers its attempts so a cancelled or superseded one ends silently; sign-out first lets the
// social column go offline, waiting for it at most a moment.
export function useAccountActions(
  setAccount: (p: Profile | null) => void,
  setWaiting: (w: boolean) => void,
  showError: (e: unknown) => void,
  offlineSync?: OfflineSync,
) {
  const seqRef = useRef(0);
  const syncRef = useRef(offlineSync);
  syncRef.current = offlineSync;
  const signIn = useCallback(async () => {
    const seq = ++seqRef.current;
    setWaiting(true);
    try {
      const p = await commands.idSignIn();
      if (p) setAccount(p as Profile);
    } catch (e) {
      if (seq === seqRef.current) showError(e);
    } finally {
      if (seq === seqRef.current) setWaiting(false);
    }
  }, [setAccount, setWaiting, showError]);
  const cancelSignIn = useCallback(() => {
    seqRef.current++;
    setWaiting(false);
    commands.idCancel().catch(() => undefined);
  }, [setWaiting]);
  const signOut = useCallback(async () => {
    const sync = syncRef.current;
    if (sync) await settleWithin(Promise.resolve().then(sync), timing.signOutSyncMs);
    try {
      await commands.idSignOut();
    } catch (e) {
      showError(e);
      return;
    }
    await commands.logOut().catch(() => undefined);
    setAccount(null);
  }, [setAccount, showError]);
  return { signIn, cancelSignIn, signOut };
}

// Waits for `p` or `ms`, whichever ends first; never fails.
const settleWithin = (p: Promise<unknown>, ms: number) =>
  new Promise<void>((done) => {
    const timer = setTimeout(done, ms);
    p.then(
      () => (clearTimeout(timer), done()),
      () => (clearTimeout(timer), done()),
    );
  });

// The hook the social column fills with its "offline" presence sync before a sign-out.
export type OfflineSync = () => Promise<unknown>;

export function MainScreen({ settings, setSettings, offlineSync }: MainScreenProps & { offlineSync?: OfflineSync }) {
  const i18n = useI18n();
  const { t, tp, n, tag, locale } = i18n;

  const [catalog, setCatalog] = useState<Catalog | undefined>(undefined);
  const [activeId, setActiveId] = useState("");
  const [statuses, setStatuses] = useState<Record<string, GameStatus>>({});
  const [progress, setProgress] = useState<Record<string, Progress>>({});
  const [account, setAccount] = useState<Profile | null>(null);
  const [signInWaiting, setSignInWaiting] = useState(false);
  const [news, setNews] = useState<Record<string, NewsEntry[] | null>>({});
  const [changelog, setChangelog] = useState<Record<string, NewsEntry[] | null>>({});
  const [realms, setRealms] = useState<{ name: string; online: boolean }[]>([]);
  const [launchAtReply, setLaunchAtReply] = useState<string | null>(null);
  const [offer, setOffer] = useState<UpdateOffer | null>(null);
  const [dismissedVersion, setDismissedVersion] = useState("");
  const [autoVersion, setAutoVersion] = useState("");
  const [version, setVersion] = useState("—");
  const [toasts, setToasts] = useState<ToastEntry[]>([]);
  const toastCounter = useRef(0);
  const [fatal, setFatal] = useState<string | null>(null);
  const [view, setView] = useState<View>("home");
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [installOpen, setInstallOpen] = useState(false);
  const [openChat, setOpenChat] = useState<number | string | null>(null);
  const [tagOpen, setTagOpen] = useState(false);
  const autoUpdated = useRef(new Set<string>());
  const startedAt = useRef(Date.now());

  // Callbacks that live for the page read the latest values through refs.
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const textRef = useRef({ tp, n, tag });
  textRef.current = { tp, n, tag };

  const showToast = useCallback((key: string, vars?: Record<string, unknown>, tone: "ok" | "error" = "ok") => {
    const id = ++toastCounter.current;
    setToasts((list) => [...list, { id, tone, key, vars }]);
  }, []);
  const showToastText = useCallback((text: string, tone: "ok" | "error" = "ok") => {
    const id = ++toastCounter.current;
    setToasts((list) => [...list, { id, tone, text }]);
  }, []);
  const showError = useCallback((e: unknown) => showToastText(failureText(e), "error"), [showToastText]);
  const dismiss = useCallback((id: number) => setToasts((list) => list.filter((e) => e.id !== id)), []);

  const liveRef = useRef(true);
  useEffect(() => {
    liveRef.current = true;
    return () => {
      liveRef.current = false;
    };
  }, []);

  const refreshStatus = useCallback((gameId: string) => {
    commands.status(gameId).then(
      (s) => {
        if (liveRef.current && s) setStatuses((m) => ({ ...m, [gameId]: s as GameStatus }));
      },
      () => undefined,
    );
  }, []);

  const storeCatalog = useCallback(
    (c: Catalog) => {
      setCatalog(c);
      for (const g of c.games ?? []) refreshStatus(g.id);
    },
    [refreshStatus],
  );

  // Start: catalog, account, version, the catalog timer, the update check.
  useEffect(() => {
    let live = true;
    commands.catalog().then(
      (c) => live && storeCatalog(c as Catalog),
      (e) => live && setFatal(failureText(e)),
    );
    commands.idAccount().then(
      (p) => live && p && setAccount(p as Profile),
      () => undefined,
    );
    appVersion().then(
      (v) => {
        if (!live) return;
        setVersion(v);
        if (v && localStorage.getItem(UPDATE_INSTALLING_KEY) === v) {
          localStorage.removeItem(UPDATE_INSTALLING_KEY);
          showToast("toast.updated", { version: v });
        }
      },
      () => undefined,
    );
    const catalogTimer = setInterval(() => {
      commands.catalog().then(
        (c) => live && storeCatalog(c as Catalog),
        () => undefined,
      );
    }, timing.catalogMs);
    const check = () =>
      commands.checkLauncherUpdate().then(
        (r) => {
          const info = r as UpdateOffer | null;
          if (!live || !info?.available) return;
          setOffer(info);
          if (Date.now() - startedAt.current < timing.autoUpdateOfferMs && info.version !== localStorage.getItem(UPDATE_INSTALLING_KEY))
            setAutoVersion(info.version);
        },
        () => undefined,
      );
    void check();
    const updateTimer = setInterval(check, timing.updateCheckMs);
    return () => {
      live = false;
      clearInterval(catalogTimer);
      clearInterval(updateTimer);
    };
  }, [storeCatalog, showToast]);

  // One job-event subscription for the page's life; texts come through refs.
  useEffect(
    () =>
      subscribe({
        progress: (p: Progress & { gameId: string }) => {
          const { gameId, ...rest } = p;
          setProgress((m) => ({ ...m, [gameId]: rest as Progress }));
        },
        plan: (p: { fetch_files: number; fetch_bytes: number; up_to_date: boolean }) => {
          if (p.up_to_date) return;
          const { tp: plural, n, tag: lang } = textRef.current;
          showToast("toast.plan", { files: n(p.fetch_files), unit: plural("unit.file", p.fetch_files), size: formatters(lang).bytes(p.fetch_bytes) });
        },
        finished: (p: { gameId: string; ok: boolean; cancelled: boolean; message: string }) => {
          refreshStatus(p.gameId);
          if (p.ok) showToast("toast.finished");
          else if (p.cancelled) return;
          else if (p.message) showToastText(p.message, "error");
          else showToast("idle.failedTitle", undefined, "error");
        },
        openChat: (friend) => setOpenChat(typeof friend === "number" || typeof friend === "string" ? friend : null),
      }),
    [refreshStatus, showToast, showToastText],
  );

  // The active game follows the catalog and the settings.
  useEffect(() => {
    if (!catalog || !settings) return;
    const next = chooseActive(catalog, settings?.last_game, activeId);
    if (next !== activeId) setActiveId(next);
  }, [catalog, settings, activeId]);

  const game = catalog?.games.find((g) => g.id === activeId);
  useEffect(() => {
    if (game) applyAccent(game);
  }, [game]);

  const saveSettings = useCallback((next: Settings) => {
    setSettings(next);
    return commands.saveSettings(next);
  }, [setSettings]);

  const selectGame = useCallback(
    (id: string) => {
      setActiveId(id);
      const s = settingsRef.current;
      if (s && s.last_game !== id) saveSettings({ ...s, last_game: id }).catch(() => undefined);
    },
    [saveSettings],
  );

  const pickLanguage = useCallback(
    (choice: string) => {
      const s = settingsRef.current;
      if (!s || s.ui_language === choice) return;
      saveSettings({ ...s, ui_language: choice }).catch(showError);
    },
    [saveSettings, showError],
  );

  const rereadSettings = useCallback(() => {
    commands.settings().then(
      (s) => liveRef.current && setSettings(s),
      () => undefined,
    );
  }, [setSettings]);

  // News and changelog under game|tag, loaded once per key.
  const catalogLoaded = !!catalog;
  const newsKey = `${activeId}|${tag}`;
  useEffect(() => {
    if (!catalogLoaded || !activeId) return;
    let live = true;
    const key = `${activeId}|${tag}`;
    const load = (call: Promise<unknown>, set: typeof setNews) =>
      call.then(
        (items) => live && set((m) => ({ ...m, [key]: (Array.isArray(items) ? items : []).map((i) => siteItem(i, tag)) })),
        () => live && set((m) => (key in m ? m : { ...m, [key]: null })),
      );
    void load(commands.siteNews(tag, activeId), setNews);
    void load(commands.siteChangelog(tag, activeId), setChangelog);
    return () => {
      live = false;
    };
  }, [catalogLoaded, activeId, tag]);

  // Realm status every minute and the site's launch date with the catalog.
  useEffect(() => {
    if (!catalogLoaded) return;
    let live = true;
    const realm = () =>
      commands.realmStatus().then(
        (r) => live && setRealms(Array.isArray(r) ? (r as { name: string; online: boolean }[]) : []),
        () => live && setRealms([]),
      );
    const launch = () =>
      commands.launchAt().then(
        (d) => live && setLaunchAtReply(typeof d === "string" ? d : null),
        () => undefined,
      );
    void realm();
    void launch();
    const realmTimer = setInterval(realm, timing.realmMs);
    const launchTimer = setInterval(launch, timing.catalogMs);
    return () => {
      live = false;
      clearInterval(realmTimer);
      clearInterval(launchTimer);
    };
  }, [catalogLoaded]);

  const status = statuses[activeId];

  // The running game's status: every 5 s, at focus and at a visibility change.
  const running = !!status?.running;
  useEffect(() => {
    if (!running || !activeId) return;
    const poll = () => refreshStatus(activeId);
    const timer = setInterval(poll, timing.runningPollMs);
    window.addEventListener("focus", poll);
    document.addEventListener("visibilitychange", poll);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", poll);
      document.removeEventListener("visibilitychange", poll);
    };
  }, [running, activeId, refreshStatus]);

  // Auto-update: the active game, at most once per page life.
  useEffect(() => {
    if (!game || !status || !settings?.auto_update_games) return;
    if (!status.installed || !status.ours || status.busy) return;
    if (!status.installedVersion || status.installedVersion === game.version) return;
    if (autoUpdated.current.has(game.id)) return;
    autoUpdated.current.add(game.id);
    commands.startJob(game.id, "update", null).catch(showError);
  }, [game, status, settings?.auto_update_games, showError]);

  const runJob = useCallback(
    (mode: "install" | "update" | "repair", installPath?: string | null) => {
      if (!activeId) return;
      const id = activeId;
      commands.startJob(id, mode, installPath ?? null).then(() => {
        refreshStatus(id);
        if (installPath) rereadSettings();
      }, showError);
    },
    [activeId, refreshStatus, rereadSettings, showError],
  );

  const playGame = useCallback(() => {
    const s = settingsRef.current;
    if (!activeId || !s) return;
    const id = activeId;
    commands.launch(id).then((r) => {
      const reply = (r ?? {}) as { fallback?: string | null };
      showToast("toast.launching");
      if (reply.fallback) {
        showToast(fallbackKeys[reply.fallback] ?? "launch.idUnavailable", undefined, "error");
        if (reply.fallback === "sign_in_again") setAccount(null);
      }
      if (s.close_on_launch) setTimeout(() => void windowActions.quit(), timing.quitAfterLaunchMs);
      else if (s.minimize_on_launch) setTimeout(() => void windowActions.minimize(), timing.minimizeAfterLaunchMs);
      setTimeout(() => refreshStatus(id), timing.statusAfterLaunchMs);
    }, showError);
  }, [activeId, refreshStatus, showToast, showError]);

  // The social column: tray words from the start, then presence, friends, notifications and unread counts.
  useTrayWords();
  const [presence, setPresence] = usePresence();
  const signedIn = !!account;
  const friends = useFriends(signedIn, presence);
  const onNewMessages = useNotifications(friends.list, settings, presence);
  const { unread, seen } = useUnread(signedIn, onNewMessages);
  const friendsAct = friends.act;
  const goOffline = useCallback(() => friendsAct({ do: "sync", state: "offline" }), [friendsAct]);
  const gameName = useCallback((id: string) => catalog?.games.find((g) => g.id === id)?.name ?? id, [catalog]);

  const { signIn, cancelSignIn, signOut } = useAccountActions(setAccount, setSignInWaiting, showError, offlineSync ?? goOffline);
  const confirmSignOut = useCallback(() => {
    setConfirmation(null);
    void signOut();
  }, [signOut]);

  const uninstall = useCallback(() => {
    setConfirmation(null);
    if (!activeId) return;
    const id = activeId;
    const ours = !!statuses[id]?.ours;
    commands.uninstall(id).then(() => {
      setProgress((m) => {
        const { [id]: _gone, ...rest } = m;
        void _gone;
        return rest;
      });
      showToast(ours ? "toast.uninstalled" : "toast.forgotten");
      refreshStatus(id);
      // The core dropped the folder; the page's copy must not send it back with the next save.
      rereadSettings();
    }, showError);
  }, [activeId, statuses, refreshStatus, rereadSettings, showToast, showError]);

  // An install may end after the game started or stopped; its toast reads the state at that moment.
  const runningRef = useRef(running);
  runningRef.current = running;
  const showErrorText = useCallback((text: string) => showToastText(text, "error"), [showToastText]);
  const addons = useAddons(activeId, view === "addons", showErrorText);

  // The dialog's copy goes to the core; the stored record it answers becomes the page's settings.
  const saveDialogSettings = useCallback(
    (copy: Settings) => {
      commands.saveSettings(copy).then((stored) => {
        if (!liveRef.current) return;
        setSettings(stored);
        setSettingsOpen(false);
        showToast("toast.settingsSaved");
        for (const g of catalog?.games ?? []) refreshStatus(g.id);
      }, showError);
    },
    [catalog, setSettings, showToast, showError, refreshStatus],
  );

  // An offer found from the settings dialog shows in normal mode, even for a version closed before.
  const updateFound = useCallback((info: UpdateInfo) => {
    setSettingsOpen(false);
    setOffer(info as UpdateOffer);
    setAutoVersion("");
    setDismissedVersion("");
  }, []);

  const realmOnline = useMemo(() => {
    const name = game?.realms?.[0]?.name?.toLowerCase();
    if (!name) return undefined;
    return realms.find((r) => typeof r.name === "string" && r.name.toLowerCase() === name)?.online;
  }, [game, realms]);

  const launchAt = game?.launch_at ?? (game?.id === BUILT_IN_GAME ? launchAtReply : null);

  const homeNews = useMemo(() => {
    if (!catalog || !(newsKey in news)) return null;
    const stored = news[newsKey];
    const list = stored ?? (activeId === BUILT_IN_GAME ? (catalog.news ?? []) : []);
    return list.slice(0, NEWS_SHOWN);
  }, [catalog, news, newsKey, activeId]);
  const homeChanges = useMemo((): ChangeItem[] | null => {
    if (!catalog || !game || !(newsKey in changelog)) return null;
    const stored = changelog[newsKey];
    if (stored) return stored.slice(0, NEWS_SHOWN);
    return (game.changes ?? []).slice(0, NEWS_SHOWN).map((c, i) => ({ id: `catalog-${i}`, title: c.title, date: c.date, url: game.changelog_url ?? "" }));
  }, [catalog, game, changelog, newsKey]);

  if (fatal !== null) return <FatalScreen message={fatal} />;
  if (!catalog || !settings || !game) return <LoadingScreen />;

  const p = progress[game.id];
  const askChange = (mode: "update" | "repair") => () => (status?.ours ? runJob(mode) : setConfirmation(mode));
  const folder = status?.installPath ?? "";

  const confirm = ((): ReactNode => {
    if (!confirmation) return null;
    const cancel = () => setConfirmation(null);
    const folderBox = <div className="selectable mb-3 rounded-md border border-white/10 bg-black/30 px-3 py-2 font-mono text-xs break-all">{folder}</div>;
    if (confirmation === "logout")
      return (
        <ConfirmDialog title={t("confirm.logoutTitle")} confirmLabel={t("confirm.logoutAction")} onConfirm={confirmSignOut} onCancel={cancel}>
          {t("confirm.logoutBody")}
        </ConfirmDialog>
      );
    if (confirmation === "uninstall")
      return status?.ours ? (
        <ConfirmDialog title={t("confirm.uninstallTitle", { game: game.name })} confirmLabel={t("confirm.uninstallAction")} danger onConfirm={uninstall} onCancel={cancel}>
          {folderBox}
          {t("confirm.uninstallBody")}
        </ConfirmDialog>
      ) : (
        <ConfirmDialog title={t("confirm.forgetTitle", { game: game.name })} confirmLabel={t("confirm.forgetAction")} onConfirm={uninstall} onCancel={cancel}>
          {folderBox}
          {t("confirm.forgetBody")}
        </ConfirmDialog>
      );
    const mode = confirmation;
    return (
      <ConfirmDialog
        title={t("confirm.changeTitle")}
        confirmLabel={t("confirm.changeAction")}
        danger
        onConfirm={() => {
          setConfirmation(null);
          runJob(mode);
        }}
        onCancel={cancel}
      >
        {folderBox}
        {t("confirm.changeBody")}
      </ConfirmDialog>
    );
  })();

  const accountLink = catalog.links?.account;

  return (
    <div className="relative flex h-full overflow-hidden bg-ui-bg" data-face="layout" data-view={view}>
      <GameBackdrop game={game} />
      <div className="relative flex min-w-0 flex-1 flex-col">
        <TopBar links={catalog.links} view={view} onView={setView} />
        <div className="flex min-h-0 flex-1 gap-8 pl-6">
          <GameHero
            game={game}
            tabs={<GameTabs games={catalog.games} activeId={game.id} statuses={statuses} progress={progress} onSelect={selectGame} />}
            realmOnline={realmOnline}
            launchAt={launchAt}
            toDownload={toDownload(game, status)}
            actions={
              <ActionColumn
                game={game}
                status={status}
                progress={p}
                onPlay={playGame}
                onInstall={() => setInstallOpen(true)}
                onUpdate={askChange("update")}
                onRepair={askChange("repair")}
                onPause={(paused) => void commands.pause(game.id, paused).catch(showError)}
                onCancel={() => void commands.cancel(game.id).catch(showError)}
                onReveal={() => void (status?.installPath ? revealInFolder(status.installPath) : undefined)}
                onUninstall={() => setConfirmation("uninstall")}
              />
            }
          />
          <main className="min-w-0 flex-1 overflow-y-auto pt-5 pr-6 pb-6" key={`${view}-${game.id}`}>
            {view === "home" ? (
              <div className="flex flex-col gap-6">
                <NewsCarousel news={homeNews} />
                <WhatsNew changes={homeChanges} allUrl={game.changelog_url} />
              </div>
            ) : view === "games" ? (
              <GamesGrid
                games={catalog.games}
                activeId={game.id}
                statuses={statuses}
                progress={progress}
                onOpen={(id) => {
                  selectGame(id);
                  setView("home");
                }}
              />
            ) : view === "shop" ? (
              <ShopPage realm={game.realms?.[0]?.name ?? null} opensAt={launchAt} signedIn={!!account} onSignIn={signIn} />
            ) : view === "vote" ? (
              <VotePage signedIn={!!account} onSignIn={signIn} />
            ) : view === "addons" ? (
              <AddonsPage
                game={game}
                addons={addons}
                running={running}
                onInstalled={() => showToast(runningRef.current ? "addons.doneRestart" : "addons.done")}
              />
            ) : null}
          </main>
        </div>
      </div>
      <SocialColumn
        buttons={<WindowControls links={catalog.links} language={locale} onOpenSettings={() => setSettingsOpen(true)} onPickLanguage={pickLanguage} />}
        account={
          <AccountBlock
            account={account}
            waiting={signInWaiting}
            onSignIn={() => void signIn()}
            onCancel={cancelSignIn}
            onSignOut={() => setConfirmation("logout")}
            onOpenAccount={accountLink ? () => void openExternal(accountLink) : undefined}
            presence={presence}
            onPresence={setPresence}
            tag={friends.list?.orvtag ?? null}
            onTag={friends.list ? () => setTagOpen(true) : undefined}
          />
        }
        signedIn={signedIn}
        list={friends.list}
        failed={friends.failed}
        onAct={friends.act}
        onError={showError}
        gameName={gameName}
        unread={unread}
        onSeen={seen}
        talking={openChat}
        onTalk={setOpenChat}
        links={catalog.links}
      />
      {tagOpen && friends.list ? (
        <TagChooser
          data={friends.list}
          act={friends.act}
          onDone={() => {
            setTagOpen(false);
            showToast("friends.tagSaved");
          }}
          onClose={() => setTagOpen(false)}
        />
      ) : null}
      {installOpen ? (
        <InstallDialog
          game={game}
          onClose={() => setInstallOpen(false)}
          onConfirm={(folder) => {
            setInstallOpen(false);
            runJob("install", folder);
          }}
        />
      ) : null}
      {settingsOpen ? (
        <SettingsDialog
          settings={settings}
          games={catalog.games}
          activeGame={game}
          appVersion={version}
          onClose={() => setSettingsOpen(false)}
          onSave={saveDialogSettings}
          onNotify={showToastText}
          onUpdateFound={updateFound}
        />
      ) : null}
      {offer && offer.version !== dismissedVersion ? (
        <LauncherUpdateDialog
          key={offer.version}
          info={offer as UpdateInfo}
          auto={offer.version === autoVersion}
          onClose={() => setDismissedVersion(offer.version)}
          onError={showErrorText}
        />
      ) : null}
      {confirm}
      <Toasts toasts={toasts} onDismiss={dismiss} />
    </div>
  );
}
