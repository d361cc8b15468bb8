import { useEffect, useRef, useState, type FormEvent } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { Modal } from "../components/Modal";
import { Icon } from "../components/icons";
import { dayMonth, failureText, type Act, type FriendsData } from "./model";

export const TAG_NAME_MAX = 12;
const TAG_NAME_MIN = 3;

export function CopyButton({ text }: { text: string }) {
  const { t } = useI18n();
  const [copied, setCopied] = useState(false);
  const copy = () => {
    try {
      navigator.clipboard?.writeText(text).then(() => setCopied(true), () => undefined);
    } catch {
      // No clipboard: the tag stays selectable.
    }
  };
  return (
    <button type="button" onClick={copy} className="btn-ghost inline-flex items-center gap-1.5 px-2.5 py-1 text-xs">
      {copied ? <Icon.Check size={13} /> : null}
      {t(copied ? "friends.copied" : "friends.copy")}
    </button>
  );
}

export function ChangeLine({ data, onChange }: { data: FriendsData; onChange: () => void }) {
  const { t, tag } = useI18n();
  if (data.orvtag_changeable_at) {
    const when = Date.parse(data.orvtag_changeable_at);
    return <p className="text-sm text-ui-text/60">{t("friends.changeFrom", { date: Number.isFinite(when) ? dayMonth(tag, when) : data.orvtag_changeable_at })}</p>;
  }
  return (
    <button type="button" className="btn-ghost self-start px-3 py-1.5 text-sm" onClick={onChange}>
      {t("friends.changeTag")}
    </button>
  );
}

export interface TagChooserProps {
  data: FriendsData;
  act: Act;
  editing?: boolean;
  onDone: () => void;
  onClose: () => void;
}

export function TagChooser({ data, act, editing: startEditing = false, onDone, onClose }: TagChooserProps) {
  const { t } = useI18n();
  const hasTag = !!data.orvtag;
  const [editing, setEditing] = useState(startEditing || !hasTag);
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const live = useRef(true);
  useEffect(() => () => void (live.current = false), []);

  if (!editing)
    return (
      <Modal title={t("friends.yourTag")} onClose={onClose} width={26}>
        <div className="flex flex-col gap-3" data-tag-chooser="showing">
          <div className="flex items-center gap-3">
            <span className="selectable font-display text-3xl text-ui-text">{data.orvtag}</span>
            <CopyButton text={data.orvtag ?? ""} />
          </div>
          <p className="text-sm">{t("friends.tagUse")}</p>
          <ChangeLine data={data} onChange={() => setEditing(true)} />
        </div>
      </Modal>
    );

  const trimmed = name.trim();
  const choose = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || trimmed.length < TAG_NAME_MIN) return;
    setBusy(true);
    setError("");
    try {
      await act({ do: "chooseTag", name: trimmed });
      if (live.current) onDone();
    } catch (err) {
      if (live.current) setError(failureText(err));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  return (
    <Modal title={t(hasTag ? "friends.changeTag" : "friends.chooseTag")} onClose={onClose} width={26}>
      <div className="flex flex-col gap-3" data-tag-chooser="editing">
        {hasTag ? <div className="selectable font-display text-xl text-ui-text/80">{data.orvtag}</div> : null}
        {data.orvtag_changeable_at ? (
          <ChangeLine data={data} onChange={() => undefined} />
        ) : (
          <>
            <p className="text-sm">{t(hasTag ? "friends.changeHint" : "friends.tagHint")}</p>
            <form className="flex gap-2" onSubmit={choose}>
              <input
                autoFocus
                maxLength={TAG_NAME_MAX}
                spellCheck={false}
                aria-label={t("friends.name")}
                placeholder={t("friends.name")}
                value={name}
                onChange={(e) => setName(e.target.value)}
                className="min-w-0 flex-1 rounded-md border border-white/10 bg-black/30 px-3 py-2 text-sm text-ui-text"
              />
              <button type="submit" className="btn-primary px-4 py-2" disabled={busy || trimmed.length < TAG_NAME_MIN}>
                {t("friends.choose")}
              </button>
            </form>
            {error ? (
              <p role="alert" className="text-sm text-horde">
                {error}
              </p>
            ) : (
              <p className="text-xs text-ui-text/50">{t("friends.nameRule")}</p>
            )}
          </>
        )}
      </div>
    </Modal>
  );
}
