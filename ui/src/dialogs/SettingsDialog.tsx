// The launcher's settings on five tabs, edited on a copy taken at open; only Save hands the copy on.
// The storage tab's cache clearing and the about tab's update check act at once.
import { useEffect, useState, type ReactNode } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { useFormat } from "../format/useFormat";
import { languageList } from "../i18n/languages";
import { commands } from "../ipc/commands";
import { openLocal, pickFolder, revealInFolder } from "../ipc/native";
import { Modal } from "../components/Modal";
import { Icon } from "../components/icons";
import { isDownloadable, type Game } from "../game/model";
import type { Settings } from "../types";
import { ChoiceButton, SettingField, Toggle } from "./parts";

export const settingsTabs = ["download", "game", "notifications", "storage", "about"] as const;
export type SettingsTab = (typeof settingsTabs)[number];

export interface UpdateInfo {
  available: boolean;
  version: string;
  currentVersion?: string;
  notes?: string;
  date?: string | null;
  required?: boolean;
}

const clientLanguageLabels: Record<string, string> = {
  ruRU: "Русский",
  enUS: "English",
  frFR: "Français",
  deDE: "Deutsch",
  esES: "Español",
  esMX: "Español (MX)",
  ptBR: "Português",
};
export const clientLanguages = (g?: Pick<Game, "languages"> | null) => (g?.languages?.length ? g.languages : ["ruRU", "enUS"]);

// A speed limit that is not a number, or is negative, means no limit.
export const speedLimitValue = (raw: string) => {
  const v = Number(raw);
  return Number.isFinite(v) && v > 0 ? v : 0;
};

type OnLaunch = "stay" | "minimize" | "close";
const onLaunchOf = (s: Settings): OnLaunch => (s.close_on_launch ? "close" : s.minimize_on_launch ? "minimize" : "stay");
const onLaunchFlags: Record<OnLaunch, Pick<Settings, "minimize_on_launch" | "close_on_launch">> = {
  stay: { minimize_on_launch: false, close_on_launch: false },
  minimize: { minimize_on_launch: true, close_on_launch: false },
  close: { minimize_on_launch: false, close_on_launch: true },
};

const failureText = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

export interface SettingsDialogProps {
  settings: Settings;
  games: Game[];
  activeGame?: Game | null;
  appVersion: string;
  onClose: () => void;
  onSave: (copy: Settings) => void;
  onNotify: (text: string, tone: "ok" | "error") => void;
  onUpdateFound: (offer: UpdateInfo) => void;
}

export function SettingsDialog({ settings, games, activeGame, appVersion, onClose, onSave, onNotify, onUpdateFound }: SettingsDialogProps) {
  const { t } = useI18n();
  const [tab, setTab] = useState<SettingsTab>("download");
  const [copy, setCopy] = useState<Settings>(() => ({ ...settings, install_paths: { ...settings.install_paths } }));
  const edit = (part: Partial<Settings>) => setCopy((c) => ({ ...c, ...part }));

  return (
    <Modal
      eyebrow={t("settings.eyebrow")}
      title={t("settings.title")}
      width={42}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn-ghost px-4 py-2" onClick={onClose}>
            {t("common.cancel")}
          </button>
          <button type="button" className="btn-primary px-4 py-2" onClick={() => onSave(copy)} data-settings-save="">
            {t("settings.save")}
          </button>
        </>
      }
    >
      <div role="tablist" className="-mx-6 mb-2 flex gap-1 border-b border-white/10 px-6">
        {settingsTabs.map((k) => (
          <button
            key={k}
            type="button"
            role="tab"
            aria-selected={tab === k}
            data-settings-tab={k}
            onClick={() => setTab(k)}
            className={`-mb-px border-b-2 px-3 py-2 text-sm font-bold ${tab === k ? "border-ui-accent text-ui-accent" : "border-transparent text-ui-text/60 hover:text-ui-text"}`}
          >
            {t(`settings.tab.${k}`)}
          </button>
        ))}
      </div>
      <div role="tabpanel" data-settings-panel={tab}>
        {tab === "download" ? (
          <DownloadTab copy={copy} edit={edit} />
        ) : tab === "game" ? (
          <GameTab copy={copy} edit={edit} activeGame={activeGame} />
        ) : tab === "notifications" ? (
          <>
            <Toggle label={t("settings.notifyMessages")} hint={t("settings.notifyMessagesHint")} checked={copy.notify_messages} onChange={(v) => edit({ notify_messages: v })} />
            <Toggle label={t("settings.notifyRequests")} checked={copy.notify_requests} onChange={(v) => edit({ notify_requests: v })} />
            <p className="mt-2 text-sm text-ui-text/55">{t("settings.notifyNote", { status: t("presence.busy") })}</p>
          </>
        ) : tab === "storage" ? (
          <StorageTab
            games={games}
            copy={copy}
            onPicked={(id, path) => {
              setCopy((c) => ({ ...c, install_paths: { ...c.install_paths, [id]: path } }));
              onNotify(t("settings.pathChanged"), "ok");
            }}
            onNotify={onNotify}
          />
        ) : (
          <AboutTab appVersion={appVersion} onNotify={onNotify} onUpdateFound={onUpdateFound} />
        )}
      </div>
    </Modal>
  );
}

type EditProps = { copy: Settings; edit: (part: Partial<Settings>) => void };

function DownloadTab({ copy, edit }: EditProps) {
  const { t } = useI18n();
  const { speed } = useFormat();
  return (
    <>
      <SettingField label={t("settings.connections")} hint={t("settings.connectionsHint")} htmlFor="settings-connections">
        <div className="flex items-center gap-3">
          <input
            id="settings-connections"
            type="range"
            min={1}
            max={64}
            step={1}
            value={copy.max_connections}
            onChange={(e) => edit({ max_connections: Math.min(64, Math.max(1, Math.round(Number(e.target.value)) || 1)) })}
            className="flex-1 accent-[rgb(var(--ui-accent))]"
          />
          <span className="w-8 text-right font-mono" data-connections-value="">
            {copy.max_connections}
          </span>
        </div>
      </SettingField>
      <SettingField label={t("settings.speedLimit")} hint={t("settings.speedLimitHint")} htmlFor="settings-speed">
        <div className="flex items-center gap-3">
          <input
            id="settings-speed"
            type="number"
            min={0}
            step={512}
            value={copy.speed_limit_kib}
            onChange={(e) => edit({ speed_limit_kib: speedLimitValue(e.target.value) })}
            className="w-36 rounded-lg border border-white/10 bg-black/30 px-3 py-1.5 font-mono text-ui-text"
          />
          <span className="text-sm text-ui-text/60">KiB/s</span>
          {copy.speed_limit_kib > 0 ? <span className="text-sm text-ui-text/60" data-speed-approx="">{`≈ ${speed(copy.speed_limit_kib * 1024)}`}</span> : null}
        </div>
      </SettingField>
      <Toggle label={t("settings.autoUpdate")} hint={t("settings.autoUpdateHint")} checked={copy.auto_update_games} onChange={(v) => edit({ auto_update_games: v })} />
      <Toggle label={t("settings.keepAwake")} hint={t("settings.keepAwakeHint")} checked={copy.keep_awake} onChange={(v) => edit({ keep_awake: v })} />
    </>
  );
}

function ChoiceRow({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1.5 py-3" role="group" aria-label={label}>
      <div className="font-bold text-ui-text">{label}</div>
      <div className="flex flex-wrap gap-2">{children}</div>
      {hint ? <p className="text-sm text-ui-text/55">{hint}</p> : null}
    </div>
  );
}

function GameTab({ copy, edit, activeGame }: EditProps & { activeGame?: Game | null }) {
  const { t } = useI18n();
  const onLaunch = onLaunchOf(copy);
  return (
    <>
      <ChoiceRow label={t("settings.uiLanguage")} hint={t("settings.uiLanguageHint")}>
        <ChoiceButton active={copy.ui_language === "auto"} onClick={() => edit({ ui_language: "auto" })}>
          {t("settings.uiLanguageAuto")}
        </ChoiceButton>
        {languageList.map((l) => (
          <ChoiceButton key={l.code} active={copy.ui_language === l.code} onClick={() => edit({ ui_language: l.code })}>
            {l.label}
          </ChoiceButton>
        ))}
      </ChoiceRow>
      <ChoiceRow label={t("settings.clientLanguage")} hint={t("settings.clientLanguageHint")}>
        {clientLanguages(activeGame).map((code) => (
          <ChoiceButton key={code} active={copy.language === code} onClick={() => edit({ language: code })}>
            {clientLanguageLabels[code] ?? code}
          </ChoiceButton>
        ))}
      </ChoiceRow>
      <ChoiceRow label={t("settings.onLaunch")}>
        {(["stay", "minimize", "close"] as const).map((k) => (
          <ChoiceButton key={k} active={onLaunch === k} onClick={() => edit(onLaunchFlags[k])}>
            {t(`settings.onLaunch.${k}`)}
          </ChoiceButton>
        ))}
      </ChoiceRow>
      <Toggle label={t("settings.toTray")} hint={t("settings.toTrayHint")} checked={copy.close_to_tray} onChange={(v) => edit({ close_to_tray: v })} />
      <SettingField label={t("settings.launchArgs")} hint={t("settings.launchArgsHint")} htmlFor="settings-args">
        <input
          id="settings-args"
          placeholder="-console"
          spellCheck={false}
          value={copy.extra_launch_args}
          onChange={(e) => edit({ extra_launch_args: e.target.value })}
          className="rounded-lg border border-white/10 bg-black/30 px-3 py-1.5 font-mono text-sm text-ui-text"
        />
      </SettingField>
    </>
  );
}

function StorageTab({ games, copy, onPicked, onNotify }: { games: Game[]; copy: Settings; onPicked: (id: string, path: string) => void; onNotify: SettingsDialogProps["onNotify"] }) {
  const { t } = useI18n();
  const { bytes } = useFormat();
  const change = async (id: string) => {
    const picked = await pickFolder(t("settings.pathTitle"), copy.install_paths[id] || undefined);
    if (picked) onPicked(id, picked);
  };
  const clear = (id: string) =>
    commands.clearPartials(id).then(
      (n) => {
        const freed = typeof n === "number" ? n : 0;
        onNotify(freed > 0 ? t("settings.freed", { size: bytes(freed) }) : t("settings.nothingToClear"), "ok");
      },
      (e) => onNotify(failureText(e), "error"),
    );
  return (
    <div className="flex flex-col gap-3 py-3">
      {games.filter(isDownloadable).map((g) => {
        const path = copy.install_paths[g.id];
        return (
          <div key={g.id} className="rounded-lg border border-white/8 bg-black/20 p-4" data-storage-card={g.id}>
            <div className="flex items-baseline gap-2">
              <span className="font-bold text-ui-text">{g.name}</span>
              <span className="font-mono text-xs text-ui-text/50">{g.version}</span>
            </div>
            <div className={`selectable mt-1 font-mono text-sm break-all ${path ? "text-ui-text/80" : "text-ui-text/45"}`} data-storage-path="">
              {path || t("settings.notInstalled")}
            </div>
            <div className="mt-3 flex flex-wrap gap-2">
              <button type="button" className="btn-ghost gap-2 px-3 py-1.5 text-sm" onClick={() => void change(g.id)}>
                <Icon.Folder size={16} />
                {t("settings.changePath")}
              </button>
              {path ? (
                <>
                  <button type="button" className="btn-ghost px-3 py-1.5 text-sm" onClick={() => void revealInFolder(path)}>
                    {t("settings.open")}
                  </button>
                  <button type="button" className="btn-ghost px-3 py-1.5 text-sm" title={t("settings.clearCacheHint")} onClick={() => void clear(g.id)} data-clear-partials={g.id}>
                    {t("settings.clearCache")}
                  </button>
                </>
              ) : null}
            </div>
          </div>
        );
      })}
    </div>
  );
}

function AboutTab({ appVersion, onNotify, onUpdateFound }: Pick<SettingsDialogProps, "appVersion" | "onNotify" | "onUpdateFound">) {
  const { t } = useI18n();
  const [checking, setChecking] = useState(false);
  const [logs, setLogs] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    commands.logDirectory().then(
      (d) => live && setLogs(typeof d === "string" && d ? d : null),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  const check = () => {
    setChecking(true);
    commands
      .checkLauncherUpdate()
      .then(
        (r) => {
          const info = r as UpdateInfo | null;
          if (info?.available) onUpdateFound(info);
          else onNotify(t("about.upToDate"), "ok");
        },
        (e) => onNotify(failureText(e), "error"),
      )
      .finally(() => setChecking(false));
  };
  return (
    <div className="flex flex-col gap-5 py-3">
      <div className="flex items-center gap-4">
        <div className="min-w-0 flex-1">
          <div className="text-sm text-ui-text/55">{t("about.version")}</div>
          <div className="selectable font-mono text-ui-text" data-app-version="">
            {appVersion}
          </div>
        </div>
        <button type="button" className="btn-ghost gap-2 px-3 py-2" disabled={checking} onClick={check} data-check-updates="">
          <Icon.Refresh size={18} className={checking ? "animate-spin" : ""} />
          {checking ? t("about.checking") : t("about.checkUpdates")}
        </button>
      </div>
      {logs ? (
        <div data-logs="">
          <div className="font-bold text-ui-text">{t("about.logs")}</div>
          <p className="text-sm text-ui-text/55">{t("about.logsHint")}</p>
          <div className="mt-2 flex items-center gap-3">
            <div className="selectable min-w-0 flex-1 font-mono text-sm break-all">{logs}</div>
            <button type="button" className="btn-ghost px-3 py-1.5 text-sm" onClick={() => void openLocal(logs)}>
              {t("settings.open")}
            </button>
          </div>
        </div>
      ) : null}
    </div>
  );
}
