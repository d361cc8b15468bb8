// The header, the title-bar row with its language menu, and the rail of game tabs.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { languageList } from "../i18n/languages";
import { openExternal, windowActions } from "../ipc/native";
import { accentStyle, clampPercent, gameStateLine, isSoon, jobActive, toneClass, type Game, type GameListProps, type Links } from "../game/model";
import { Icon } from "./icons";

export type View = "home" | "games" | "addons" | "shop" | "vote";
const views: { id: View; key: string }[] = [
  { id: "home", key: "view.home" },
  { id: "games", key: "view.games" },
  { id: "addons", key: "view.addons" },
  { id: "shop", key: "nav.shop" },
  { id: "vote", key: "nav.vote" },
];

const open = (address?: string) => {
  if (address) void openExternal(address);
};

export function TopBar({ links, view, onView }: { links?: Links; view: View; onView: (v: View) => void }) {
  const { t } = useI18n();
  return (
    <header data-orv-drag-region="" className="shell-rule flex h-14 shrink-0 items-center gap-8 border-b px-6">
      <button
        type="button"
        className="font-display text-[22px] leading-none tracking-[0.26em] text-ui-brass"
        onClick={() => open(links?.website)}
      >
        ORVELLIN
      </button>
      <nav aria-label={t("view.label")} className="flex h-full items-stretch gap-6" data-orv-drag-region="">
        {views.map((v) => (
          <button
            key={v.id}
            type="button"
            aria-current={view === v.id ? "page" : undefined}
            onClick={() => onView(v.id)}
            className={`relative text-[15px] font-medium transition-colors ${
              view === v.id ? "text-ui-text" : "text-ui-text/55 hover:text-ui-text/85"
            }`}
          >
            {t(v.key)}
            {view === v.id ? <span className="absolute inset-x-0 bottom-3 h-0.5 rounded-full bg-ui-brass" /> : null}
          </button>
        ))}
      </nav>
      <div className="flex-1" data-orv-drag-region="" />
      <button
        type="button"
        className="flex items-center gap-1.5 text-sm text-ui-text/60 hover:text-ui-text"
        onClick={() => open(links?.forum)}
      >
        {t("nav.forum")}
        <Icon.External size={14} />
      </button>
    </header>
  );
}

// Closes on Escape or a press outside `box` while `open` is set.
export function useDismiss(open: boolean, box: React.RefObject<HTMLElement | null>, close: () => void) {
  const closeRef = useRef(close);
  closeRef.current = close;
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (box.current && e.target instanceof Node && !box.current.contains(e.target)) closeRef.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") closeRef.current();
    };
    document.addEventListener("mousedown", onDown);
    window.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      window.removeEventListener("keydown", onKey);
    };
  }, [open, box]);
}

export function LanguagePicker({ current, onPick }: { current: string; onPick: (choice: string) => void }) {
  const { t } = useI18n();
  const [isOpen, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useDismiss(isOpen, box, () => setOpen(false));
  const code = current.toUpperCase();
  const pick = (choice: string) => {
    setOpen(false);
    onPick(choice);
  };
  const item = (label: string, choice: string, on: boolean) => (
    <button
      key={choice}
      type="button"
      role="menuitemradio"
      aria-checked={on}
      onClick={() => pick(choice)}
      className={`flex w-full items-center justify-between rounded-md px-3 py-1.5 text-left text-sm ${
        on ? "bg-ui-accent/15 text-ui-text" : "text-ui-text/75 hover:bg-white/5 hover:text-ui-text"
      }`}
    >
      {label}
      {on ? <Icon.Check size={14} className="text-ui-accent" /> : null}
    </button>
  );
  return (
    <div className="relative" ref={box}>
      <button
        type="button"
        aria-label={`${t("language.label")}: ${code}`}
        aria-haspopup="menu"
        aria-expanded={isOpen}
        onClick={() => setOpen((o) => !o)}
        className="flex h-8 items-center gap-1 rounded-md px-2 text-xs font-bold tracking-wider text-ui-text/70 hover:bg-white/10 hover:text-ui-text"
      >
        {code}
        <Icon.Chevron size={12} className={`transition-transform ${isOpen ? "-rotate-90" : "rotate-90"}`} />
      </button>
      {isOpen ? (
        <div role="menu" className="animate-fade-in-fast absolute top-full left-0 z-50 mt-1 w-40 rounded-lg border border-white/10 bg-ui-panel p-1 shadow-2xl">
          {item(t("settings.uiLanguageAuto"), "auto", false)}
          <div role="separator" className="my-1 h-px bg-white/10" />
          {languageList.map((l) => item(l.label, l.code, l.code === current))}
        </div>
      ) : null}
    </div>
  );
}

const RoundButton = ({ label, onClick, children, danger }: { label: string; onClick: () => void; children: ReactNode; danger?: boolean }) => (
  <button
    type="button"
    aria-label={label}
    title={label}
    onClick={onClick}
    className={`flex h-8 w-8 items-center justify-center rounded-md text-ui-text/65 transition-colors hover:text-white ${
      danger ? "hover:bg-horde" : "hover:bg-white/10"
    }`}
  >
    {children}
  </button>
);

export function WindowControls({
  links,
  language,
  onOpenSettings,
  onPickLanguage,
}: {
  links?: Links;
  language: string;
  onOpenSettings: () => void;
  onPickLanguage: (choice: string) => void;
}) {
  const { t } = useI18n();
  return (
    <div data-orv-drag-region="" className="shell-rule flex h-14 shrink-0 items-center gap-1 border-b px-3">
      <button
        type="button"
        aria-label={t("nav.discord")}
        title={t("nav.discord")}
        onClick={() => open(links?.discord)}
        className="flex h-8 w-8 items-center justify-center rounded-full bg-white/5 text-ui-text/70 hover:bg-[#5865f2] hover:text-white"
      >
        <Icon.Discord size={18} />
      </button>
      <LanguagePicker current={language} onPick={onPickLanguage} />
      <RoundButton label={t("nav.settings")} onClick={onOpenSettings}>
        <Icon.Gear size={18} />
      </RoundButton>
      <div className="h-full flex-1" data-orv-drag-region="" />
      <RoundButton label={t("window.minimize")} onClick={() => void windowActions.minimize()}>
        <Icon.Dash size={18} />
      </RoundButton>
      <RoundButton label={t("window.close")} onClick={() => void windowActions.close()} danger>
        <Icon.Cross size={18} />
      </RoundButton>
    </div>
  );
}

export function GameTabs({
  games,
  activeId,
  statuses,
  progress,
  onSelect,
}: GameListProps & { onSelect: (id: string) => void }) {
  const { t } = useI18n();
  const compact = games.length > 2;
  const active = games.find((g) => g.id === activeId);
  const activeLine = active ? gameStateLine(active, statuses[active.id], progress[active.id]) : undefined;
  return (
    <div className="flex min-h-0 flex-col gap-3">
      <div role="radiogroup" aria-label={t("tabs.label")} className="flex items-end gap-2" data-compact={compact || undefined}>
        {games.map((g) => {
          const on = g.id === activeId;
          const p = progress[g.id];
          const line = gameStateLine(g, statuses[g.id], p);
          const lineText = t(line.key, line.vars);
          const wide = on && !compact;
          return (
            <button
              key={g.id}
              type="button"
              role="radio"
              aria-checked={on}
              title={wide ? undefined : `${g.name}: ${lineText}`}
              onClick={() => onSelect(g.id)}
              style={accentStyle(g) as React.CSSProperties}
              className={`group relative flex h-[58px] shrink-0 items-center gap-3 rounded-lg pb-1.5 transition-colors ${
                wide ? "min-w-0 flex-1 pr-3" : "w-[45px] justify-center"
              } ${on ? "" : "opacity-80 hover:opacity-100"}`}
            >
              <TabIcon game={g} dim={isSoon(g) && !on} />
              <span className={wide ? "flex min-w-0 flex-col text-left" : "sr-only"}>
                <span className="truncate font-display text-lg leading-tight text-ui-text">{g.name}</span>
                <span className={`truncate text-xs ${toneClass[line.tone]}`}>{lineText}</span>
              </span>
              {on ? (
                jobActive(p) ? (
                  <span className="absolute inset-x-0 bottom-0 h-0.5 overflow-hidden rounded-full bg-white/10">
                    <span className="block h-full bg-[var(--game)]" style={{ width: `${Math.max(2, clampPercent(p.percent))}%` }} />
                  </span>
                ) : (
                  <span className="absolute inset-x-0 bottom-0 h-0.5 rounded-full bg-[var(--game)]" />
                )
              ) : null}
            </button>
          );
        })}
      </div>
      {compact && active && activeLine ? (
        <div className="flex min-w-0 flex-col" aria-hidden="true">
          <span className="truncate font-display text-2xl leading-tight text-ui-text">{active.name}</span>
          <span className={`truncate text-xs ${toneClass[activeLine.tone]}`}>{t(activeLine.key, activeLine.vars)}</span>
        </div>
      ) : null}
    </div>
  );
}

function TabIcon({ game, dim }: { game: Game; dim: boolean }) {
  const [broken, setBroken] = useState(false);
  if (!game.icon) return <span className="block h-11 w-11 shrink-0 rounded-lg bg-[var(--game)] opacity-40" aria-hidden="true" />;
  // A picture that fails to load leaves its place empty.
  if (broken) return <span className="block h-11 w-11 shrink-0" aria-hidden="true" />;
  return (
    <img
      src={game.icon}
      alt=""
      onError={() => setBroken(true)}
      className={`h-11 w-11 shrink-0 rounded-lg object-cover ${dim ? "opacity-60 grayscale" : ""}`}
    />
  );
}
