// The left column of the main screen: the tabs, the realm, the stage, the hints, the countdown, the
// action area and the version line.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { useFormat } from "../format/useFormat";
import { commands } from "../ipc/commands";
import { Icon } from "../components/icons";
import { useDismiss } from "../components/Chrome";
import type { Localized } from "../types";
import { clampPercent, isDownloadable, isSoon, jobActive, needsUpdate, type Game, type GameStatus, type Progress, type Realm } from "./model";

export function GameHero({
  game,
  tabs,
  realmOnline,
  launchAt,
  toDownload,
  actions,
}: {
  game: Game;
  tabs: ReactNode;
  realmOnline: boolean | undefined;
  launchAt: string | null | undefined;
  toDownload: boolean;
  actions: ReactNode;
}) {
  const realm = game.realms?.[0];
  const showBadge = !(game.stage === "live" && !game.stage_label);
  const countdown = (game.stage === "closed_beta" || game.stage === "open_beta" || game.stage === "soon") && !!launchAt;
  return (
    <section className="flex h-full w-[300px] shrink-0 flex-col gap-4 pt-5 pb-6">
      <h1 className="sr-only">{game.name}</h1>
      <div className="min-h-0 flex-1">{tabs}</div>
      {realm ? <RealmLine realm={realm} online={realmOnline} /> : null}
      {showBadge ? <StageBadge stage={game.stage ?? null} label={game.stage_label} note={game.stage_note} /> : null}
      {toDownload ? <VpnHint /> : null}
      {countdown ? <LaunchCountdown to={launchAt!} /> : null}
      {actions}
      <VersionLine game={game} />
    </section>
  );
}

export function RealmLine({ realm, online }: { realm: Realm; online: boolean | undefined }) {
  const { t } = useI18n();
  const extra = [realm.rate ? realm.rate.toLowerCase() : "", realm.kind ? realm.kind.toUpperCase() : ""].filter(Boolean).join(" ");
  return (
    <div className="flex items-center gap-2 rounded-lg border border-white/8 bg-ui-bg/55 px-3 py-2 text-sm backdrop-blur-md" data-realm-line="">
      <span className="text-ui-text/55">{t("realm.label")}</span>
      <span className="truncate font-bold text-ui-text">{realm.name}</span>
      {extra ? <span className="text-ui-text/55">{extra}</span> : null}
      <span className="flex-1" />
      {online === undefined ? null : online ? (
        <span className="flex items-center gap-1.5 text-realm-online">
          <span className="h-2 w-2 rounded-full bg-status-online" />
          {t("realm.online")}
        </span>
      ) : (
        <span className="flex items-center gap-1.5 text-ui-text/60">
          <span className="h-2 w-2 rounded-full bg-horde" />
          {t("realm.offline")}
        </span>
      )}
    </div>
  );
}

const stageLook: Record<string, { line: string; text: string }> = {
  closed_beta: { line: "bg-ui-brass", text: "text-ui-brass" },
  open_beta: { line: "bg-ui-brass", text: "text-ui-brass" },
  live: { line: "bg-status-online", text: "text-status-online" },
  soon: { line: "bg-ui-text/40", text: "text-ui-text/70" },
  maintenance: { line: "bg-horde", text: "text-horde" },
};

export function StageBadge({ stage, label, note }: { stage: string | null; label?: Localized; note?: Localized }) {
  const { t, L } = useI18n();
  const known = stage !== null && stage in stageLook;
  const shownLabel = L(label) || (known ? t(`stage.${stage}.long`) : "");
  const shownNote = L(note) || (known ? t(`stage.${stage}.note`) : "");
  if (!shownLabel) return null;
  const look = (known && stageLook[stage!]) || stageLook.closed_beta;
  const Mark = stage === "live" ? Icon.Check : Icon.Warning;
  return (
    <div className="relative flex items-start gap-2.5 rounded-r-lg bg-ui-bg/55 py-2 pr-3 pl-4 backdrop-blur-md" data-stage={stage ?? ""}>
      <span className={`absolute inset-y-0 left-0 w-0.5 ${look.line}`} />
      <Mark size={16} className={`mt-0.5 shrink-0 ${look.text}`} data-mark={stage === "live" ? "check" : "warning"} />
      <div className="min-w-0">
        <div className={`text-sm font-bold ${look.text}`}>{shownLabel}</div>
        {shownNote ? <div className="text-xs text-ui-text/60">{shownNote}</div> : null}
      </div>
    </div>
  );
}

const VPN_KEY = "vpn-hint-closed";

export function VpnHint() {
  const { t } = useI18n();
  const [shown, setShown] = useState(false);
  const closed = localStorage.getItem(VPN_KEY) !== null;
  useEffect(() => {
    if (localStorage.getItem(VPN_KEY) !== null) return;
    let live = true;
    commands.region().then(
      (r) => live && setShown((r as { region?: unknown } | null)?.region === "RU"),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  if (closed || !shown) return null;
  return (
    <div className="flex items-start gap-3 rounded-lg border border-ui-brass/25 bg-ui-bg/60 p-3 backdrop-blur-md" data-vpn-hint="">
      <Icon.ShieldCheck size={18} className="mt-0.5 shrink-0 text-ui-brass" />
      <div className="min-w-0 flex-1">
        <div className="text-sm font-bold text-ui-text">{t("vpn.title")}</div>
        <div className="text-xs text-ui-text/65">{t("vpn.note")}</div>
      </div>
      <button
        type="button"
        aria-label={t("vpn.close")}
        title={t("vpn.close")}
        className="shrink-0 rounded p-0.5 text-ui-text/45 hover:text-ui-text"
        onClick={() => {
          localStorage.setItem(VPN_KEY, "1");
          setShown(false);
        }}
      >
        <Icon.Cross size={14} />
      </button>
    </div>
  );
}

const two = (v: number) => String(v).padStart(2, "0");

export function LaunchCountdown({ to }: { to: string }) {
  const { t, tp, tag } = useI18n();
  const target = Date.parse(to);
  const [now, setNow] = useState(() => Date.now());
  const ahead = Number.isFinite(target) && target > now;
  useEffect(() => {
    if (!ahead) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [ahead]);
  if (!ahead) return null;
  const left = Math.floor((target - now) / 1000);
  const days = Math.floor(left / 86400);
  const rest = left % 86400;
  const clock = [Math.floor(rest / 3600), Math.floor((rest % 3600) / 60), rest % 60].map(two).join(":");
  const when = new Intl.DateTimeFormat(tag, { day: "numeric", month: "long", hour: "2-digit", minute: "2-digit" }).format(target);
  return (
    <div className="rounded-lg border border-white/8 bg-ui-bg/55 px-3 py-2.5 backdrop-blur-md">
      <div className="text-xs text-ui-text/60">
        {t("countdown.title")} · {when}
      </div>
      <div role="timer" aria-label={t("countdown.title")} className="tabular font-display text-3xl text-ui-text">
        {days >= 1 ? `${days} ${tp("unit.day", days)} ` : ""}
        {clock}
      </div>
    </div>
  );
}

export function VersionLine({ game }: { game: Game }) {
  const { t } = useI18n();
  return <div className="selectable font-mono text-[11px] text-ui-text/40">{t("hero.version", { version: game.version })}</div>;
}

export interface ActionHandlers {
  onPlay: () => void;
  onInstall: () => void;
  onUpdate: () => void;
  onRepair: () => void;
  onPause: (paused: boolean) => void;
  onCancel: () => void;
  onReveal: () => void;
  onUninstall: () => void;
}

export function ActionColumn({ game, status, progress, ...h }: { game: Game; status?: GameStatus; progress?: Progress } & ActionHandlers) {
  if (jobActive(progress))
    return (
      <div className="flex flex-col gap-3" data-action="job">
        <JobProgressPanel progress={progress} />
        <JobControls progress={progress} onPause={h.onPause} onCancel={h.onCancel} />
      </div>
    );
  const installed = !!status?.installed;
  return (
    <div className="flex flex-col gap-3" data-action="idle">
      <JobNote progress={progress} />
      <div className="flex gap-2">
        <MainButton
          soon={isSoon(game)}
          downloadable={isDownloadable(game)}
          installed={installed}
          needsUpdate={needsUpdate(game, status)}
          running={!!status?.running}
          onPlay={h.onPlay}
          onInstall={h.onInstall}
          onUpdate={h.onUpdate}
        />
        {installed ? <GameMenu ours={!!status?.ours} onRepair={h.onRepair} onReveal={h.onReveal} onUninstall={h.onUninstall} /> : null}
      </div>
    </div>
  );
}

export interface MainButtonProps {
  soon: boolean;
  downloadable: boolean;
  installed: boolean;
  needsUpdate: boolean;
  running: boolean;
  onPlay: () => void;
  onInstall: () => void;
  onUpdate: () => void;
}

type ButtonCase = { key: string; icon: "play" | "refresh" | "download" | null; enabled: boolean; muted: boolean; action: "play" | "install" | "update" | null };

export function mainButtonCase(p: Omit<MainButtonProps, "onPlay" | "onInstall" | "onUpdate">): ButtonCase {
  if (!p.installed && p.soon && !p.downloadable) return { key: "stage.soon.short", icon: null, enabled: false, muted: true, action: null };
  if (p.installed && p.needsUpdate) return { key: "action.update", icon: "refresh", enabled: true, muted: false, action: "update" };
  if (p.installed && p.soon) return { key: "action.play", icon: "play", enabled: false, muted: true, action: null };
  if (p.installed)
    return { key: p.running ? "action.running" : "action.play", icon: "play", enabled: !p.running, muted: false, action: "play" };
  if (p.soon) return { key: "action.preinstall", icon: "download", enabled: true, muted: false, action: "install" };
  return { key: "action.install", icon: "download", enabled: true, muted: false, action: "install" };
}

export function MainButton(p: MainButtonProps) {
  const { t } = useI18n();
  const c = mainButtonCase(p);
  const Glyph = c.icon === "play" ? Icon.Play : c.icon === "refresh" ? Icon.Refresh : c.icon === "download" ? Icon.Download : null;
  const run = c.action === "play" ? p.onPlay : c.action === "update" ? p.onUpdate : c.action === "install" ? p.onInstall : undefined;
  return (
    <button
      type="button"
      disabled={!c.enabled}
      onClick={run}
      data-main-button={c.key}
      className={
        c.muted
          ? "inline-flex h-14 min-w-0 flex-1 items-center justify-center gap-2.5 rounded-lg border border-white/10 bg-ui-bg/60 text-lg font-bold text-ui-text/45"
          : "btn-primary h-14 min-w-0 flex-1 text-lg tracking-wide uppercase"
      }
    >
      {Glyph ? <Glyph size={20} /> : null}
      <span className="truncate">{t(c.key)}</span>
    </button>
  );
}

export function GameMenu({ ours, onRepair, onReveal, onUninstall }: { ours: boolean; onRepair: () => void; onReveal: () => void; onUninstall: () => void }) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useDismiss(open, box, () => setOpen(false));
  const choose = (fn: () => void) => () => {
    setOpen(false);
    fn();
  };
  const item = (label: string, glyph: ReactNode, fn: () => void, danger = false) => (
    <button
      type="button"
      role="menuitem"
      onClick={choose(fn)}
      className={`flex w-full items-center gap-3 rounded-md px-3 py-2 text-left text-sm text-ui-text/80 hover:bg-white/8 ${
        danger ? "hover:text-horde" : "hover:text-ui-text"
      }`}
    >
      {glyph}
      {label}
    </button>
  );
  return (
    <div className="relative" ref={box}>
      <button
        type="button"
        aria-label={t("column.gameMenu")}
        title={t("column.gameMenu")}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="btn-ghost h-14 w-14"
      >
        <Icon.Gear size={20} />
      </button>
      {open ? (
        <div role="menu" className="animate-fade-in-fast absolute right-0 bottom-full z-50 mb-2 w-60 rounded-lg border border-white/10 bg-ui-panel p-1 shadow-2xl">
          {item(t("action.verify"), <Icon.ShieldCheck size={16} />, onRepair)}
          {item(t("action.openFolder"), <Icon.Folder size={16} />, onReveal)}
          {ours
            ? item(t("action.uninstall"), <Icon.Bin size={16} />, onUninstall, true)
            : item(t("action.forget"), <Icon.Cross size={16} />, onUninstall)}
        </div>
      ) : null}
    </div>
  );
}

export function JobProgressPanel({ progress }: { progress: Progress }) {
  const { t, tp, n } = useI18n();
  const f = useFormat();
  const whole = progress.phase === "verifying" || progress.phase === "planning";
  const percent = clampPercent(progress.percent);
  const detail =
    progress.phase === "verifying"
      ? [t("progress.ofFiles", { done: n(progress.done_files), total: n(progress.total_files), unit: tp("unit.file", progress.total_files) })]
      : [
          `${f.bytes(progress.done_bytes)} / ${f.bytes(progress.total_bytes)}`,
          f.speed(progress.speed_bps),
          t("progress.remaining", { time: f.duration(progress.eta_secs) }),
        ];
  return (
    <div className="rounded-lg border border-white/8 bg-ui-bg/60 p-3 backdrop-blur-md" data-progress-panel={progress.phase}>
      <div className="flex items-baseline justify-between gap-2">
        <span className="text-sm font-bold text-ui-text">{progress.paused ? t("phase.paused") : t(`phase.${progress.phase}`)}</span>
        {whole ? null : <span className="tabular font-display text-xl text-ui-text" data-percent="">{`${percent.toFixed(1)}%`}</span>}
      </div>
      <div className="mt-2 h-[5px] overflow-hidden rounded-full bg-ui-line">
        <div
          className={`h-full rounded-full bg-ui-accent ${progress.paused ? "" : "progress-sheen"}`}
          style={{ width: whole ? "100%" : `${percent}%` }}
          data-bar=""
        />
      </div>
      <div className="tabular mt-2 flex flex-wrap justify-between gap-x-3 text-xs text-ui-text/60" data-detail="">
        {detail.map((part, i) => (
          <span key={i}>{part}</span>
        ))}
      </div>
    </div>
  );
}

export function JobControls({ progress, onPause, onCancel }: { progress: Progress; onPause: (paused: boolean) => void; onCancel: () => void }) {
  const { t } = useI18n();
  const can = progress.phase === "downloading";
  return (
    <div className="flex gap-2">
      <button type="button" disabled={!can} onClick={() => onPause(!progress.paused)} className="btn-ghost h-11 flex-1 font-bold">
        {progress.paused ? <Icon.Play size={16} /> : <Icon.Pause size={16} />}
        {progress.paused ? t("action.resume") : t("action.pause")}
      </button>
      <button type="button" aria-label={t("action.cancel")} title={t("action.cancel")} onClick={onCancel} className="btn-ghost h-11 w-11 text-xl">
        ×
      </button>
    </div>
  );
}

export function JobNote({ progress }: { progress?: Progress | null }) {
  const { t } = useI18n();
  if (progress?.phase === "failed")
    return (
      <div className="rounded-lg border border-horde/30 bg-ui-bg/60 p-3 backdrop-blur-md" data-job-note="failed">
        <div className="text-sm font-bold text-horde">{t("idle.failedTitle")}</div>
        <div className="selectable text-xs text-ui-text/70">{progress.detail || t("idle.failedBody")}</div>
      </div>
    );
  if (progress?.phase === "cancelled")
    return (
      <div className="rounded-lg border border-ui-brass/25 bg-ui-bg/60 p-3 backdrop-blur-md" data-job-note="cancelled">
        <div className="text-sm font-bold text-ui-brass">{t("idle.cancelledTitle")}</div>
        <div className="text-xs text-ui-text/70">{t("idle.cancelledBody")}</div>
      </div>
    );
  return null;
}
