// One addon in full: its pictures, its description, its facts and its actions.
import { useEffect, useState } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { useFormat } from "../format/useFormat";
import { openExternal } from "../ipc/native";
import { Modal } from "../components/Modal";
import { Icon } from "../components/icons";
import type { Addon } from "./useAddons";
import { AddonActions, AddonIcon, addonCategories, type ActionProps } from "./parts";

// The release date with its long month name, or nothing when the text is not a date.
export function releasedText(released: string, tag: string): string {
  if (!released) return "";
  const at = Date.parse(released);
  if (!Number.isFinite(at)) return "";
  return new Intl.DateTimeFormat(tag, { day: "numeric", month: "long", year: "numeric" }).format(at);
}

export function AddonDetail({ addon, needs, onClose, ...actions }: { addon: Addon; needs: string[]; onClose: () => void } & ActionProps) {
  const { t, L, tag } = useI18n();
  const { bytes } = useFormat();
  const [failed, setFailed] = useState<string[]>([]);
  const [tab, setTab] = useState<"about" | "shots">("about");
  const [index, setIndex] = useState(0);
  const pictures = addon.images.filter((src) => !failed.includes(src));
  const current = pictures.length ? Math.min(index, pictures.length - 1) : 0;
  const showShots = tab === "shots" && pictures.length > 0;
  const drop = (src: string) => setFailed((f) => (f.includes(src) ? f : [...f, src]));

  const step = (by: number) => setIndex((i) => (pictures.length ? (Math.min(i, pictures.length - 1) + by + pictures.length) % pictures.length : 0));
  useEffect(() => {
    if (!showShots || pictures.length < 2) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "ArrowLeft") step(-1);
      else if (e.key === "ArrowRight") step(1);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const eyebrow = (addonCategories as readonly string[]).includes(addon.category) ? t(`addons.cat.${addon.category}`) : `addons.cat.${addon.category}`;
  const released = releasedText(addon.released, tag);
  const features = addon.features.map((f) => L(f)).filter(Boolean);

  return (
    <Modal
      title={addon.name}
      eyebrow={eyebrow}
      width={42.5}
      onClose={onClose}
      footer={
        <div className="flex w-full items-center gap-3">
          {addon.page ? (
            <button type="button" className="flex items-center gap-1.5 text-sm text-ui-accent hover:underline" onClick={() => void openExternal(addon.page)}>
              <Icon.External size={16} />
              {t("addons.page")}
            </button>
          ) : null}
          <span className="flex-1" />
          <AddonActions name={addon.name} state={addon.state} {...actions} />
        </div>
      }
    >
      <div data-addon-detail={addon.id}>
        {pictures.length > 0 ? (
          <div role="tablist" className="-mx-6 mb-3 flex gap-1 border-b border-white/10 px-6">
            {(["about", "shots"] as const).map((k) => (
              <button
                key={k}
                type="button"
                role="tab"
                aria-selected={tab === k}
                onClick={() => setTab(k)}
                className={`-mb-px border-b-2 px-3 py-2 text-sm font-bold ${tab === k ? "border-ui-accent text-ui-accent" : "border-transparent text-ui-text/60"}`}
              >
                {k === "about" ? t("addons.about") : `${t("addons.shots")} ${pictures.length}`}
              </button>
            ))}
          </div>
        ) : null}
        {showShots ? (
          <div className="flex flex-col gap-3" data-addon-shots="">
            <div className="relative flex h-[360px] items-center justify-center rounded-lg bg-black/40">
              <img
                key={pictures[current]}
                src={pictures[current]}
                alt={t("addons.picture", { name: addon.name, n: current + 1 })}
                className="max-h-full max-w-full object-contain"
                onError={() => drop(pictures[current])}
              />
              {pictures.length > 1 ? (
                <>
                  <button type="button" className="absolute left-2 rounded-full bg-black/60 p-2 text-ui-text" aria-label={t("addons.prev")} onClick={() => step(-1)}>
                    <Icon.Chevron size={18} className="rotate-180" />
                  </button>
                  <button type="button" className="absolute right-2 rounded-full bg-black/60 p-2 text-ui-text" aria-label={t("addons.next")} onClick={() => step(1)}>
                    <Icon.Chevron size={18} />
                  </button>
                </>
              ) : null}
            </div>
            {pictures.length > 1 ? (
              <>
                <div className="text-center font-mono text-sm text-ui-text/60" data-shot-counter="">{`${current + 1} / ${pictures.length}`}</div>
                <div className="flex gap-2 overflow-x-auto">
                  {pictures.map((src, i) => (
                    <button key={src} type="button" onClick={() => setIndex(i)} aria-pressed={i === current} className={`h-14 w-24 shrink-0 overflow-hidden rounded border ${i === current ? "border-ui-accent" : "border-white/10"}`}>
                      <img src={src} alt="" className="h-full w-full object-cover" onError={() => drop(src)} />
                    </button>
                  ))}
                </div>
              </>
            ) : null}
          </div>
        ) : (
          <div className="flex flex-col gap-4" data-addon-about="">
            {/* The pictures load while the about tab shows, so a broken set drops its tabs before it is opened. */}
            <div hidden>
              {pictures.map((src) => (
                <img key={src} src={src} alt="" onError={() => drop(src)} data-picture-probe="" />
              ))}
            </div>
            <div className="flex items-start gap-4">
              <AddonIcon name={addon.name} icon={addon.icon} size={56} />
              <p className="text-ui-text/85">{L(addon.summary)}</p>
            </div>
            {features.length ? (
              <ul className="list-disc pl-5 text-sm text-ui-text/80">
                {features.map((f, i) => (
                  <li key={i}>{f}</li>
                ))}
              </ul>
            ) : null}
            <dl className="grid grid-cols-[max-content_1fr] gap-x-4 gap-y-1.5 text-sm">
              <dt className="text-ui-text/55">{t("addons.author")}</dt>
              <dd>{addon.author}</dd>
              <dt className="text-ui-text/55">{t("addons.version")}</dt>
              <dd data-addon-version="">{released ? `${addon.version}, ${released}` : addon.version}</dd>
              <dt className="text-ui-text/55">{t("addons.size")}</dt>
              <dd>{bytes(addon.size)}</dd>
              {needs.length ? (
                <>
                  <dt className="text-ui-text/55">{t("addons.needs")}</dt>
                  <dd>{needs.join(", ")}</dd>
                </>
              ) : null}
              {addon.command ? (
                <>
                  <dt className="text-ui-text/55">{t("addons.command")}</dt>
                  <dd className="selectable font-mono">{addon.command}</dd>
                </>
              ) : null}
            </dl>
            <p className="text-sm text-ui-text/55">{addon.state === "theirs" ? t("addons.theirsHint") : addon.tested ? t("addons.testedHint") : t("addons.untested")}</p>
          </div>
        )}
      </div>
    </Modal>
  );
}
