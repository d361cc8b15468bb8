// The addon pieces the list and the detail dialog share: the fixed categories, the picture and the actions.
import { useState } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { Icon } from "../components/icons";
import type { Addon } from "./useAddons";

export const addonCategories = ["bosses", "dungeons", "combat", "pvp", "bars", "interface", "bags", "trade", "map", "quests", "chat"] as const;

export const isInstalled = (a: Addon) => a.state !== "absent";

export interface ActionProps {
  still: boolean;
  working: boolean;
  percent: number | null;
  onInstall: () => void;
  onRemove: () => void;
}

export function AddonIcon({ name, icon, size = 44 }: { name: string; icon?: string | null; size?: number }) {
  const [broken, setBroken] = useState(false);
  const style = { width: size, height: size };
  if (icon && !broken)
    return <img src={icon} alt="" style={style} className="shrink-0 rounded-lg bg-black/30 object-cover" onError={() => setBroken(true)} data-addon-icon="img" />;
  return (
    <span style={style} className="flex shrink-0 items-center justify-center rounded-lg bg-ui-accent/20 font-display text-xl text-ui-text" aria-hidden="true" data-addon-icon="letter">
      {Array.from(name)[0] ?? ""}
    </span>
  );
}

export function AddonActions({ name, state, still, working, percent, onInstall, onRemove }: { name: string; state: Addon["state"] } & ActionProps) {
  const { t } = useI18n();
  if (working)
    return (
      <span role="status" className="text-sm font-bold text-ui-accent" data-addon-status="">
        {percent !== null && percent < 100 ? `${Math.round(percent)}%` : t("addons.working")}
      </span>
    );
  if (state === "theirs")
    return (
      <span className="text-sm text-ui-text/60" title={t("addons.theirsHint")}>
        {t("addons.theirs")}
      </span>
    );
  return (
    <div className="flex items-center gap-2" data-addon-actions={state}>
      {state === "installed" ? (
        <span className="flex items-center gap-1 text-sm text-status-online">
          <Icon.Check size={16} />
          {t("addons.isInstalled")}
        </span>
      ) : state === "outdated" ? (
        <button type="button" className="btn-primary px-3 py-1.5 text-sm" disabled={still} onClick={onInstall} aria-label={`${t("addons.update")} ${name}`}>
          {t("addons.update")}
        </button>
      ) : (
        <button type="button" className="btn-primary px-3 py-1.5 text-sm" disabled={still} onClick={onInstall} aria-label={`${t("addons.install")} ${name}`}>
          {t("addons.install")}
        </button>
      )}
      {state !== "absent" ? (
        <button
          type="button"
          className="rounded-md p-1.5 text-ui-text/60 hover:bg-white/10 hover:text-horde disabled:opacity-40"
          disabled={still}
          onClick={onRemove}
          title={t("addons.remove")}
          aria-label={`${t("addons.remove")} ${name}`}
        >
          <Icon.Bin size={16} />
        </button>
      ) : null}
    </div>
  );
}

