// The item's picture with, when the site has one, its 3-D model from the site's embed page. The frame
// stays hidden until the page inside says it is ready; a model that fails or stays silent is given up.
import { useEffect, useRef, useState } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { siteBase } from "../config";
import { IndeterminateStrip } from "../components/IndeterminateStrip";
import { modelAddress, type ShopItem } from "./model";
import { ItemPicture } from "./parts";

export const MODEL_GIVE_UP_MS = 12_000;
type ModelState = "waiting" | "ready" | "failed";

export function ModelViewer({ item }: { item: ShopItem }) {
  const { t } = useI18n();
  const address = modelAddress(item);
  const [mode, setMode] = useState<"photo" | "model">("photo");
  const [state, setState] = useState<ModelState | null>(null);
  const frame = useRef<HTMLIFrameElement>(null);

  useEffect(() => {
    if (mode !== "model" || !address) return;
    setState("waiting");
    let settled = false;
    const timer = setTimeout(() => {
      settled = true;
      setState("failed");
    }, MODEL_GIVE_UP_MS);
    const onMessage = (e: MessageEvent) => {
      if (settled) return;
      if (!frame.current || e.source !== frame.current.contentWindow || e.origin !== siteBase) return;
      const data = e.data as { source?: unknown; state?: unknown } | null;
      if (!data || typeof data !== "object" || data.source !== "orvellin-model") return;
      if (data.state !== "ready" && data.state !== "failed") return;
      settled = true;
      clearTimeout(timer);
      setState(data.state);
    };
    window.addEventListener("message", onMessage);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("message", onMessage);
    };
  }, [mode, address]);

  const failed = state === "failed";
  const showModel = mode === "model" && !!address && !failed;
  return (
    <div className="relative aspect-square w-full overflow-hidden rounded-xl border border-white/8 bg-ui-panel/60" data-model-viewer={state ?? "photo"}>
      <ItemPicture src={item.image_url} className="absolute inset-0 h-full w-full" />
      {showModel ? (
        <>
          <iframe
            ref={frame}
            src={address}
            title={t("shop.modelOf", { item: item.name })}
            className={`absolute inset-0 h-full w-full border-0 ${state === "ready" ? "" : "invisible"}`}
          />
          {state !== "ready" ? <IndeterminateStrip style={{ position: "absolute", left: 0, right: 0, bottom: 0 }} /> : null}
        </>
      ) : null}
      {address && !failed ? (
        <div role="group" aria-label={t("shop.view")} className="absolute top-3 right-3 flex overflow-hidden rounded-lg border border-white/15 bg-black/50 text-sm backdrop-blur">
          {(["photo", "model"] as const).map((m) => (
            <button
              key={m}
              type="button"
              aria-pressed={mode === m}
              onClick={() => setMode(m)}
              className={`px-3 py-1 ${mode === m ? "bg-white/15 text-ui-text" : "text-ui-text/60 hover:text-ui-text"}`}
            >
              {t(m === "photo" ? "shop.photo" : "shop.model")}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}
