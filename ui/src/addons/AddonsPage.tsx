// The addons view of the active game: categories, search, ready-made sets, the listed addons with their
// actions, and the player's own addons, which are shown and never touched.
import { useMemo, useState } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { Icon } from "../components/icons";
import { IndeterminateStrip } from "../components/IndeterminateStrip";
import type { Game } from "../game/model";
import type { Addon, AddonsHook, OwnAddon } from "./useAddons";
import { AddonDetail } from "./AddonDetail";
import { AddonActions, AddonIcon, addonCategories, isInstalled, type ActionProps } from "./parts";

export function AddonRow({ addon, onOpen, ...actions }: { addon: Addon; onOpen: () => void } & ActionProps) {
  const { t, L } = useI18n();
  return (
    <li className="flex cursor-pointer items-center gap-4 rounded-lg border border-white/6 bg-ui-bg/50 px-4 py-3 hover:bg-white/5" onClick={onOpen} data-addon-row={addon.id}>
      <AddonIcon name={addon.name} icon={addon.icon} />
      <div className="min-w-0 flex-1">
        <div className="flex items-baseline gap-2">
          <button type="button" className="truncate text-left font-bold text-ui-text hover:underline" onClick={(e) => (e.stopPropagation(), onOpen())}>
            {addon.name}
          </button>
          <span className="font-mono text-xs text-ui-text/50">{addon.version}</span>
          {addon.tested ? (
            <span className="rounded bg-status-online/15 px-1.5 text-xs text-status-online" title={t("addons.testedHint")}>
              {t("addons.tested")}
            </span>
          ) : null}
        </div>
        <p className="line-clamp-2 text-sm text-ui-text/65">{L(addon.summary)}</p>
      </div>
      <div onClick={(e) => e.stopPropagation()}>
        <AddonActions name={addon.name} state={addon.state} {...actions} />
      </div>
    </li>
  );
}

function OwnRow({ own }: { own: OwnAddon }) {
  const { t } = useI18n();
  return (
    <li className="flex items-center gap-4 rounded-lg border border-white/6 bg-ui-bg/40 px-4 py-3" data-own-row={own.name}>
      <AddonIcon name={own.name} />
      <div className="min-w-0 flex-1">
        <div className="flex items-baseline gap-2">
          <span className="truncate font-bold text-ui-text">{own.name}</span>
          <span className="font-mono text-xs text-ui-text/50">{own.version}</span>
        </div>
        <p className="truncate font-mono text-xs text-ui-text/50">{own.folders.join(", ")}</p>
      </div>
      <span className="text-sm text-ui-text/60" title={t("addons.theirsHint")}>
        {t("addons.theirs")}
      </span>
    </li>
  );
}

export function AddonsPage({ game, addons, running, onInstalled }: { game: Pick<Game, "name" | "version">; addons: AddonsHook; running: boolean; onInstalled: () => void }) {
  const { t, L } = useI18n();
  const [category, setCategory] = useState("all");
  const [search, setSearch] = useState("");
  const [openId, setOpenId] = useState<string | null>(null);
  const { list, failed, busy, progress } = addons;

  const listed = list?.addons ?? [];
  const own = list?.own ?? [];
  const counts = useMemo(() => {
    const c: Record<string, number> = { all: listed.length, installed: listed.filter(isInstalled).length + own.length };
    for (const k of addonCategories) c[k] = listed.filter((a) => a.category === k).length;
    return c;
  }, [listed, own]);

  if (!list && failed)
    return (
      <div className="flex flex-col items-center gap-3 py-16 text-center" data-addons-failed="">
        <h2 className="font-display text-2xl text-ui-text">{t("addons.failed")}</h2>
        <p className="text-ui-text/65">{failed}</p>
        <button type="button" className="btn-primary px-4 py-2" onClick={addons.load}>
          {t("shop.retry")}
        </button>
      </div>
    );
  if (!list)
    return (
      <div role="status" aria-label={t("app.loading")} className="py-16" data-addons-loading="">
        <IndeterminateStrip />
      </div>
    );
  if (listed.length === 0)
    return (
      <div className="flex flex-col items-center py-16 text-center" data-addons-none="">
        <h2 className="font-display text-2xl text-ui-text">{t("addons.none")}</h2>
      </div>
    );

  const query = search.trim().toLowerCase();
  const inCategory = (a: Addon) => category === "all" || (category === "installed" ? isInstalled(a) : a.category === category);
  const matches = (a: Addon) => !query || a.name.toLowerCase().includes(query) || L(a.summary).toLowerCase().includes(query);
  const rows = listed.filter((a) => inCategory(a) && matches(a));
  const ownRows = category === "installed" ? own.filter((o) => !query || o.name.toLowerCase().includes(query)) : [];
  const outdated = listed.filter((a) => a.state === "outdated").map((a) => a.id);
  const still = !list.ready || busy.length > 0;
  const byId = new Map(listed.map((a) => [a.id, a]));

  const install = async (ids: string[]) => {
    if (await addons.install(ids)) onInstalled();
  };
  const actionsOf = (a: Addon): ActionProps => {
    const named = progress?.id === a.id;
    return {
      still,
      working: busy.includes(a.id) || named,
      percent: named ? progress!.percent : null,
      onInstall: () => void install([a.id]),
      onRemove: () => void addons.remove(a.id),
    };
  };
  const sets = category === "all" && !query ? list.sets : [];
  const shown = ["all", "installed", ...addonCategories].filter((k) => k === "all" || counts[k] > 0);
  const opened = openId ? byId.get(openId) : undefined;

  return (
    <div className="flex flex-col gap-4" data-addons-page="">
      <header className="flex items-center gap-3">
        <h2 className="min-w-0 flex-1 font-display text-2xl text-ui-text">{t("addons.title", { game: game.name })}</h2>
        {outdated.length > 0 ? (
          <button type="button" className="btn-primary px-3 py-1.5 text-sm" disabled={still} onClick={() => void install(outdated)} data-update-all="">
            {t("addons.updateAll", { count: outdated.length })}
          </button>
        ) : null}
        {list.ready ? (
          <button type="button" className="btn-ghost gap-2 px-3 py-1.5 text-sm" title={t("addons.folderHint")} onClick={addons.openFolder}>
            <Icon.Folder size={16} />
            {t("addons.folder")}
          </button>
        ) : null}
      </header>
      <p className={`text-sm ${list.ready ? "text-ui-text/60" : "text-ui-brass"}`} data-addons-note="">
        {!list.ready ? t("addons.noGame") : running ? t("addons.restart") : t("addons.note", { version: game.version })}
      </p>
      <div className="flex flex-wrap items-center gap-2">
        <div role="group" aria-label={t("addons.categories")} className="flex flex-wrap gap-1.5">
          {shown.map((k) => (
            <button
              key={k}
              type="button"
              aria-pressed={category === k}
              data-category={k}
              onClick={() => setCategory(k)}
              className={`rounded-full border px-3 py-1 text-sm ${category === k ? "border-ui-accent bg-ui-accent/20 text-ui-text" : "border-white/10 text-ui-text/65 hover:bg-white/10"}`}
            >
              {`${k === "all" ? t("addons.all") : k === "installed" ? t("addons.installed") : t(`addons.cat.${k}`)} (${counts[k]})`}
            </button>
          ))}
        </div>
        <label className="ml-auto flex items-center gap-2 rounded-lg border border-white/10 bg-black/25 px-3 py-1.5">
          <Icon.Magnifier size={16} className="text-ui-text/50" />
          <input className="w-44 bg-transparent text-sm text-ui-text outline-none" placeholder={t("addons.search")} aria-label={t("addons.search")} value={search} onChange={(e) => setSearch(e.target.value)} />
        </label>
      </div>
      {rows.length === 0 && ownRows.length === 0 ? (
        <div className="flex flex-col items-center gap-2 py-12 text-center" data-addons-empty="">
          <p className="font-bold text-ui-text">{t("addons.empty", { query: search.trim() })}</p>
          <p className="text-sm text-ui-text/60">{t("addons.emptyHint")}</p>
          <button
            type="button"
            className="btn-ghost px-3 py-1.5 text-sm"
            onClick={() => {
              setSearch("");
              setCategory("all");
            }}
          >
            {t("addons.showAll")}
          </button>
        </div>
      ) : (
        <div className="flex flex-col gap-3">
          {sets.length > 0 ? (
            <div className="grid grid-cols-3 gap-3" data-addon-sets="">
              {sets.map((s) => {
                const members = s.addons.map((id) => byId.get(id)).filter((a): a is Addon => !!a);
                const absent = members.filter((a) => a.state === "absent").map((a) => a.id);
                const name = L(s.name);
                return (
                  <div key={s.id} className="flex flex-col gap-2 rounded-lg border border-white/8 bg-ui-bg/50 p-3" data-addon-set={s.id}>
                    <div className="font-bold text-ui-text">{name}</div>
                    <p className="flex-1 text-xs text-ui-text/60">{members.map((a) => a.name).join(", ")}</p>
                    {absent.length > 0 ? (
                      <button type="button" className="btn-primary px-3 py-1 text-sm" disabled={still} onClick={() => void install(absent)} aria-label={`${t("addons.installSet")}: ${name}`}>
                        {t("addons.install")}
                      </button>
                    ) : (
                      <button type="button" className="btn-ghost px-3 py-1 text-sm" disabled aria-label={`${t("addons.installed")}: ${name}`}>
                        {t("addons.isInstalled")}
                      </button>
                    )}
                  </div>
                );
              })}
            </div>
          ) : null}
          <ul className="flex flex-col gap-2">
            {rows.map((a) => (
              <AddonRow key={a.id} addon={a} onOpen={() => setOpenId(a.id)} {...actionsOf(a)} />
            ))}
            {ownRows.map((o) => (
              <OwnRow key={`own-${o.name}-${o.folders.join(",")}`} own={o} />
            ))}
          </ul>
        </div>
      )}
      {opened ? (
        <AddonDetail
          addon={opened}
          needs={opened.requires.map((id) => byId.get(id)?.name).filter((n): n is string => !!n)}
          onClose={() => setOpenId(null)}
          {...actionsOf(opened)}
        />
      ) : null}
    </div>
  );
}
