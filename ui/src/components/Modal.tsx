import { useEffect, useId, useRef, type ReactNode } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { Icon } from "./icons";

export interface ModalProps {
  title: string;
  eyebrow?: string;
  width?: number; // rem
  onClose: () => void;
  children?: ReactNode;
  footer?: ReactNode;
}

export function Modal({ title, eyebrow, width = 32, onClose, children, footer }: ModalProps) {
  const { t } = useI18n();
  const titleId = useId();
  const close = useRef(onClose);
  close.current = onClose;

  // Every open dialog hears Escape, so one press closes all of them.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") close.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return (
    <div className="fixed inset-0 z-[100] flex items-center justify-center p-6" role="presentation">
      <div className="animate-fade-in-fast absolute inset-0 bg-black/65" onClick={() => close.current()} data-modal-backdrop />
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        className="animate-slide-up dialog-ground relative flex max-h-[calc(100vh-6rem)] w-full flex-col overflow-hidden rounded-xl border border-white/10 shadow-2xl"
        style={{ maxWidth: `${width}rem` }}
      >
        <div className="absolute inset-x-0 top-0 h-px bg-ui-accent/60" />
        <header className="flex items-start gap-4 px-6 pt-5 pb-3">
          <div className="min-w-0 flex-1">
            {eyebrow ? <div className="silver-gradient text-xs font-bold tracking-[0.18em] uppercase">{eyebrow}</div> : null}
            <h2 id={titleId} className="font-display text-2xl text-ui-text">
              {title}
            </h2>
          </div>
          <button
            type="button"
            className="rounded-md p-1.5 text-ui-text/60 hover:bg-white/10 hover:text-ui-text"
            aria-label={t("window.close")}
            onClick={() => close.current()}
          >
            <Icon.Cross size={18} />
          </button>
        </header>
        <div className="min-h-0 flex-1 overflow-y-auto px-6 pb-5 text-ui-text/85">{children}</div>
        {footer ? (
          <footer className="flex justify-end gap-3 border-t border-white/10 px-6 py-4">{footer}</footer>
        ) : null}
      </div>
    </div>
  );
}
