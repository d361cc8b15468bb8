// A found launcher update: download with progress, install, restart. In automatic mode it runs by itself.
import { useCallback, useEffect, useRef, useState } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { useFormat } from "../format/useFormat";
import { commands } from "../ipc/commands";
import { subscribe } from "../ipc/subscribe";
import { Modal } from "../components/Modal";
import { Icon } from "../components/icons";
import type { UpdateInfo } from "./SettingsDialog";

export const UPDATE_INSTALLING_KEY = "update.installing";

type Phase = "idle" | "downloading" | "installing" | "restarting";
export interface UpdateProgress {
  downloaded: number;
  total?: number | null;
  done: boolean;
}

const failureText = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

export const updatePercent = (p: UpdateProgress | null) =>
  p && typeof p.total === "number" && p.total > 0 ? Math.min(100, (p.downloaded / p.total) * 100) : null;

export function LauncherUpdateDialog({ info, auto = false, onClose, onError }: { info: UpdateInfo; auto?: boolean; onClose: () => void; onError: (text: string) => void }) {
  const { t } = useI18n();
  const { bytes } = useFormat();
  const [phase, setPhase] = useState<Phase>("idle");
  const [progress, setProgress] = useState<UpdateProgress | null>(null);
  const [failedOnce, setFailedOnce] = useState(false);
  const started = useRef(false);
  const cancelled = useRef(false);
  const live = useRef(true);
  const props = useRef({ info, auto, onClose, onError, t });
  props.current = { info, auto, onClose, onError, t };

  useEffect(() => {
    live.current = true;
    const off = subscribe({
      updateProgress: (p: UpdateProgress) => {
        if (!live.current) return;
        setProgress(p);
        setPhase(p.done ? "installing" : "downloading");
        if (p.done && props.current.auto) localStorage.setItem(UPDATE_INSTALLING_KEY, props.current.info.version);
      },
    });
    return () => {
      live.current = false;
      off();
    };
  }, []);

  const install = useCallback(async () => {
    started.current = true;
    setPhase("downloading");
    try {
      await commands.installLauncherUpdate();
      if (live.current) setPhase("restarting");
      await commands.restartLauncher();
    } catch (e) {
      const { auto: isAuto, info: offer, onClose: close, onError: report, t: text } = props.current;
      if (isAuto) localStorage.removeItem(UPDATE_INSTALLING_KEY);
      if (cancelled.current || !live.current) return;
      setPhase("idle");
      setFailedOnce(true);
      report(text("update.failed", { error: failureText(e) }));
      if (isAuto && !offer.required) close();
    }
  }, []);

  // Automatic mode starts once, when the dialog first shows.
  useEffect(() => {
    if (auto && !started.current) void install();
  }, [auto, install]);

  const busy = phase !== "idle";
  const mayPostpone = !info.required || failedOnce;
  const autoBusy = auto && busy;
  const mayClose = mayPostpone && (!busy || (autoBusy && phase === "downloading"));

  const close = () => {
    if (!mayClose) return;
    if (autoBusy) {
      cancelled.current = true;
      commands.cancelLauncherUpdate().catch(() => undefined);
    }
    onClose();
  };

  const percent = updatePercent(progress);
  const phaseKey = phase === "installing" ? "update.installing" : phase === "restarting" ? "update.restarting" : "update.downloading";

  return (
    <Modal
      eyebrow={t("settings.eyebrow")}
      title={autoBusy ? t("update.autoTitle") : t("update.title")}
      width={32}
      onClose={close}
      footer={
        <>
          {mayPostpone ? (
            <button type="button" className="btn-ghost px-4 py-2" disabled={!mayClose} onClick={close} data-update-later="">
              {t("update.later")}
            </button>
          ) : null}
          {autoBusy ? null : (
            <button type="button" className="btn-primary gap-2 px-4 py-2" disabled={busy} onClick={() => void install()} data-update-install="">
              <Icon.Download size={18} />
              {t("update.install")}
            </button>
          )}
        </>
      }
    >
      <div className="flex flex-col gap-4" data-update-dialog={auto ? "auto" : "normal"} data-phase={phase}>
        <p>{autoBusy ? t("update.autoBody", { version: info.version }) : t("update.body", { version: info.version })}</p>
        {info.notes ? (
          <div className="selectable max-h-48 overflow-y-auto rounded-lg border border-white/8 bg-black/25 px-3 py-2 text-sm whitespace-pre-wrap" data-update-notes="">
            {info.notes}
          </div>
        ) : null}
        {busy ? (
          <div className="flex flex-col gap-2" data-update-progress="">
            <div className="flex items-baseline justify-between text-sm">
              <span className="font-bold text-ui-accent">{t(phaseKey)}</span>
              {percent !== null ? <span className="font-mono" data-update-percent="">{`${Math.round(percent)}%`}</span> : null}
            </div>
            <div className="h-1.5 overflow-hidden rounded-full bg-white/10">
              <div className="h-full rounded-full bg-ui-accent" style={{ width: `${percent ?? 100}%` }} />
            </div>
            {progress && progress.downloaded > 0 ? (
              <div className="font-mono text-xs text-ui-text/60" data-update-bytes="">
                {bytes(progress.downloaded)}
                {typeof progress.total === "number" && progress.total > 0 ? ` / ${bytes(progress.total)}` : ""}
              </div>
            ) : null}
          </div>
        ) : null}
      </div>
    </Modal>
  );
}
