import { useEffect, useRef, type ReactNode } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { Modal } from "./Modal";

export interface ConfirmDialogProps {
  title: string;
  children?: ReactNode;
  confirmLabel: string;
  danger?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

export function ConfirmDialog({ title, children, confirmLabel, danger = false, onConfirm, onCancel }: ConfirmDialogProps) {
  const { t } = useI18n();
  const cancel = useRef<HTMLButtonElement>(null);
  // The safe choice takes the focus, so Enter never confirms by accident.
  useEffect(() => cancel.current?.focus(), []);
  return (
    <Modal
      title={title}
      width={28}
      onClose={onCancel}
      footer={
        <>
          <button ref={cancel} type="button" className="btn-ghost px-4 py-2" onClick={onCancel}>
            {t("common.cancel")}
          </button>
          <button
            type="button"
            className={
              danger
                ? "inline-flex items-center justify-center rounded-lg bg-horde px-4 py-2 font-bold text-white hover:brightness-110"
                : "btn-primary px-4 py-2"
            }
            onClick={onConfirm}
          >
            {confirmLabel}
          </button>
        </>
      }
    >
      {children}
    </Modal>
  );
}
