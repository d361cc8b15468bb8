import { useEffect, useRef } from "react";
import { useI18n } from "../i18n/I18nProvider";
import type { ToastEntry } from "../types";
import { Icon } from "./icons";

export const toastLifetime = (tone: string) => (tone === "ok" ? 4000 : 8000);

function Toast({ entry, onDismiss }: { entry: ToastEntry; onDismiss: (id: number) => void }) {
  const { t } = useI18n();
  const dismiss = useRef(onDismiss);
  dismiss.current = onDismiss;
  // Each toast owns its timer: it starts when the toast appears and stops when it leaves.
  useEffect(() => {
    const timer = setTimeout(() => dismiss.current(entry.id), toastLifetime(entry.tone));
    return () => clearTimeout(timer);
  }, [entry.id, entry.tone]);

  const ok = entry.tone === "ok";
  const text = entry.key !== undefined ? t(entry.key, entry.vars) : (entry.text ?? "");
  return (
    <div
      role="status"
      className={`animate-slide-up pointer-events-auto flex items-start gap-3 rounded-lg border bg-ui-panel/95 px-4 py-3 shadow-xl ${
        ok ? "border-status-online/30" : "border-horde/40"
      }`}
    >
      {ok ? <Icon.Check className="mt-0.5 shrink-0 text-status-online" /> : <Icon.Warning className="mt-0.5 shrink-0 text-horde" />}
      <div className="selectable min-w-0 flex-1 text-sm break-words text-ui-text">{text}</div>
      <button
        type="button"
        className="shrink-0 rounded p-0.5 text-ui-text/50 hover:text-ui-text"
        aria-label={t("toast.dismiss")}
        onClick={() => onDismiss(entry.id)}
      >
        <Icon.Cross size={16} />
      </button>
    </div>
  );
}

export function Toasts({ toasts, onDismiss }: { toasts: ToastEntry[]; onDismiss: (id: number) => void }) {
  return (
    <div className="pointer-events-none fixed right-6 bottom-28 z-[120] flex w-[360px] flex-col gap-2">
      {toasts.map((e) => (
        <Toast key={e.id} entry={e} onDismiss={onDismiss} />
      ))}
    </div>
  );
}
