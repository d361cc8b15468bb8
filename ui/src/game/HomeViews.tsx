// The home view's news and changelog, the games grid, and the backdrop behind the whole screen.
import { useEffect, useRef, useState } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { openExternal } from "../ipc/native";
import { siteBase } from "../config";
import { Icon } from "../components/icons";
import type { Localized } from "../types";
import { accentStyle, gameStateLine, isSoon, toneClass, BUILT_IN_GAME, type Game, type GameListProps, type NewsEntry } from "./model";

export const NEWS_ADVANCE_MS = 8000;

function Picture({ src, className }: { src: string; className: string }) {
  const [broken, setBroken] = useState(false);
  useEffect(() => setBroken(false), [src]);
  // A picture that fails to load leaves nothing in its place.
  if (broken) return null;
  return <img src={src} alt="" className={className} onError={() => setBroken(true)} />;
}

export function NewsCarousel({ news }: { news: NewsEntry[] | null }) {
  const { t, L } = useI18n();
  const [index, setIndex] = useState(0);
  const [hover, setHover] = useState(false);
  const [focus, setFocus] = useState(false);
  const count = news?.length ?? 0;
  const current = count ? index % count : 0;
  const go = (i: number) => setIndex(((i % count) + count) % count);

  useEffect(() => {
    if (count < 2 || hover || focus) return;
    const timer = setTimeout(() => setIndex((i) => ((i % count) + 1) % count), NEWS_ADVANCE_MS);
    return () => clearTimeout(timer);
  }, [count, hover, focus, current]);

  const frame = "relative h-[400px] overflow-hidden rounded-xl border border-white/8 bg-ui-panel/60";
  return (
    <section aria-label={t("carousel.label")} className="flex flex-col gap-3">
      <div className="flex items-baseline justify-between">
        <h2 className="text-xs font-bold tracking-[0.18em] text-ui-brass uppercase">{t("news.eyebrow")}</h2>
        <button type="button" className="flex items-center gap-1 text-sm text-ui-text/55 hover:text-ui-text" onClick={() => void openExternal(`${siteBase}/news`)}>
          {t("news.all")}
          <Icon.Chevron size={14} />
        </button>
      </div>
      {news === null ? (
        <div className={`${frame} animate-pulse`} aria-busy="true" />
      ) : count === 0 ? (
        <div className={`${frame} flex items-center justify-center text-ui-text/50`}>{t("news.empty")}</div>
      ) : (
        <div
          className={`group ${frame}`}
          data-carousel=""
          data-index={current}
          onMouseEnter={() => setHover(true)}
          onMouseLeave={() => setHover(false)}
          onFocus={() => setFocus(true)}
          onBlur={(e) => {
            if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocus(false);
          }}
        >
          {news.map((item, i) => (
            <Slide key={`${item.id}-${i}`} item={item} shown={i === current} L={L} readLabel={t("news.read")} />
          ))}
          {count >= 2 ? (
            <>
              {(["prev", "next"] as const).map((dir) => (
                <button
                  key={dir}
                  type="button"
                  aria-label={t(`carousel.${dir}`)}
                  onClick={() => go(current + (dir === "prev" ? -1 : 1))}
                  className={`absolute top-1/2 ${dir === "prev" ? "left-3" : "right-3"} flex h-10 w-10 -translate-y-1/2 items-center justify-center rounded-full bg-black/45 text-white opacity-0 backdrop-blur transition-opacity group-hover:opacity-100 focus-visible:opacity-100`}
                >
                  <Icon.Chevron size={18} className={dir === "prev" ? "rotate-180" : ""} />
                </button>
              ))}
              <div className="absolute right-5 bottom-5 flex gap-1.5">
                {news.map((item, i) => (
                  <button
                    key={`${item.id}-${i}`}
                    type="button"
                    aria-label={t("carousel.goto", { n: i + 1 })}
                    aria-current={i === current || undefined}
                    onClick={() => go(i)}
                    className={`h-1.5 rounded-full transition-all ${i === current ? "w-6 bg-ui-brass" : "w-1.5 bg-white/40 hover:bg-white/70"}`}
                  />
                ))}
              </div>
            </>
          ) : null}
        </div>
      )}
    </section>
  );
}

function Slide({ item, shown, L, readLabel }: { item: NewsEntry; shown: boolean; L: (v: Localized) => string; readLabel: string }) {
  const category = L(item.category);
  const date = L(item.date);
  const excerpt = L(item.excerpt);
  return (
    <article
      aria-hidden={!shown}
      className={`absolute inset-0 transition-opacity duration-700 ${shown ? "opacity-100" : "pointer-events-none opacity-0"}`}
      data-slide={shown ? "current" : undefined}
    >
      {item.image ? (
        <Picture src={item.image} className="h-full w-full object-cover transition-transform duration-[1200ms] group-hover:scale-[1.03]" />
      ) : (
        <div className="sky-fallback h-full w-full" />
      )}
      <div className="absolute inset-0 bg-gradient-to-t from-black/85 via-black/25 to-transparent" />
      <div className="absolute inset-0 bg-gradient-to-r from-black/55 to-transparent" />
      <div className="absolute bottom-6 left-7 flex max-w-[80%] flex-col gap-2">
        {category || date ? (
          <div className="flex gap-3 text-xs font-bold tracking-wider uppercase">
            {category ? <span className="text-ui-brass">{category}</span> : null}
            {date ? <span className="text-ui-text/70">{date}</span> : null}
          </div>
        ) : null}
        <h3 className="line-clamp-2 font-display text-[30px] leading-tight text-white">{L(item.title)}</h3>
        {excerpt ? <p className="line-clamp-2 text-sm text-ui-text/80">{excerpt}</p> : null}
        {item.url ? (
          <button type="button" tabIndex={shown ? 0 : -1} className="btn-ghost mt-1 self-start px-3 py-1.5 text-sm" onClick={() => void openExternal(item.url)}>
            {readLabel}
            <Icon.External size={14} />
          </button>
        ) : null}
      </div>
    </article>
  );
}

export interface ChangeItem {
  id: string | number;
  title: Localized;
  date: Localized;
  url: string;
}

export function WhatsNew({ changes, allUrl }: { changes: ChangeItem[] | null; allUrl?: string }) {
  const { t, L } = useI18n();
  return (
    <section className="flex flex-col gap-2">
      <div className="flex items-baseline justify-between">
        <h2 className="text-xs font-bold tracking-[0.18em] text-ui-brass uppercase">{t("whatsnew.title")}</h2>
        {allUrl ? (
          <button type="button" className="flex items-center gap-1 text-sm text-ui-text/55 hover:text-ui-text" onClick={() => void openExternal(allUrl)}>
            {t("whatsnew.all")}
            <Icon.Chevron size={14} />
          </button>
        ) : null}
      </div>
      {changes === null ? (
        <div aria-busy="true" className="h-[120px] animate-pulse rounded-lg bg-white/[0.03]" />
      ) : changes.length === 0 ? (
        <div className="py-3 text-sm text-ui-text/50">{t("whatsnew.empty")}</div>
      ) : (
        <ul className="flex flex-col">
          {changes.slice(0, 5).map((c, i) => (
            <li key={`${c.id}-${i}`}>
              <button
                type="button"
                onClick={() => void openExternal(c.url)}
                className="flex h-[38px] w-full items-center gap-3 rounded-md px-2 text-left text-sm hover:bg-white/5"
              >
                <span className="w-[84px] shrink-0 truncate text-xs text-ui-brass">{L(c.date)}</span>
                <span className="min-w-0 flex-1 truncate text-ui-text/85">{L(c.title)}</span>
                <Icon.Chevron size={14} className="shrink-0 text-ui-text/35" />
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function GamesGrid({
  games,
  activeId,
  statuses,
  progress,
  onOpen,
}: GameListProps & { onOpen: (id: string) => void }) {
  const { t, L } = useI18n();
  return (
    <section className="flex flex-col gap-4">
      <div>
        <h2 className="font-display text-3xl text-ui-text">{t("games.title")}</h2>
        <p className="text-sm text-ui-text/55">{t("games.hint")}</p>
      </div>
      <div className="grid grid-cols-2 gap-4">
        {games.map((g) => {
          const line = gameStateLine(g, statuses[g.id], progress[g.id]);
          const on = g.id === activeId;
          const subtitle = L(g.subtitle);
          return (
            <button
              key={g.id}
              type="button"
              aria-label={`${t("games.open")} ${g.name}`}
              onClick={() => onOpen(g.id)}
              style={accentStyle(g) as React.CSSProperties}
              className={`group relative h-[220px] overflow-hidden rounded-xl text-left ring-1 transition-shadow ${
                on ? "ring-2 ring-[var(--game)]" : "ring-white/10 hover:ring-ui-brass"
              }`}
              data-game-card={g.id}
            >
              {g.background ? (
                <Picture src={g.background} className="absolute inset-0 h-full w-full object-cover transition-transform duration-500 group-hover:scale-[1.04]" />
              ) : (
                <div className="sky-fallback absolute inset-0" />
              )}
              <div className="absolute inset-0 bg-gradient-to-t from-black/90 via-black/35 to-transparent" />
              <div className="absolute inset-x-4 bottom-4 flex items-end gap-3">
                {g.icon ? (
                  <Picture src={g.icon} className={`h-12 w-12 shrink-0 rounded-lg object-cover ${isSoon(g) ? "opacity-60 grayscale" : ""}`} />
                ) : null}
                <div className="flex min-w-0 flex-1 flex-col">
                  <span className="truncate font-display text-2xl leading-tight text-white">{g.name}</span>
                  {subtitle ? <span className="truncate text-sm text-ui-text/65 italic">{subtitle}</span> : null}
                  <span className={`truncate text-xs ${toneClass[line.tone]}`}>{t(line.key, line.vars)}</span>
                </div>
                <Icon.Chevron size={18} className="mb-1 shrink-0 text-ui-text/50 group-hover:text-ui-text" />
              </div>
            </button>
          );
        })}
      </div>
    </section>
  );
}

const builtInBackdrop: Record<string, string> = { [BUILT_IN_GAME]: "/images/backdrop.webp" };

export function GameBackdrop({ game }: { game: Game }) {
  const builtIn = builtInBackdrop[game.id];
  const picture = builtIn ?? game.background;
  const video = useRef<HTMLVideoElement>(null);
  useEffect(() => video.current?.load(), [game.video]);
  return (
    <div className="pointer-events-none absolute inset-0 overflow-hidden" aria-hidden="true" data-backdrop={game.id}>
      {game.video || picture ? (
        // Our built-in picture has hard edges of its own, so every backdrop fades into the page.
        <div className="backdrop-fade absolute top-[-158px] left-0 h-[920px] w-[706px]">
          {game.video ? (
            <video ref={video} autoPlay loop muted playsInline poster={game.background || undefined} className="h-full w-full object-cover">
              <source src={game.video} type="video/webm" />
            </video>
          ) : (
            <Picture src={picture!} className={`h-full w-full object-cover ${builtIn ? "object-left-top" : ""}`} />
          )}
        </div>
      ) : (
        <div className="backdrop-moon backdrop-fade absolute inset-0" />
      )}
      <div className="absolute inset-0 bg-ui-bg/25" />
      <div className="hero-glow absolute inset-0 opacity-60" />
    </div>
  );
}
