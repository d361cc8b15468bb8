import { useEffect, useRef, useState, type FormEvent } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { Modal } from "../components/Modal";
import { ChangeLine, CopyButton, TagChooser } from "./TagChooser";
import { failureText, type Act, type FriendsData, type Pending } from "./model";

export const FRIEND_TAG_MAX = 40;

export function FriendDialog({ data, act, onClose }: { data: FriendsData; act: Act; onClose: () => void }) {
  const { t } = useI18n();
  const [changing, setChanging] = useState(false);
  const [tag, setTag] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [sent, setSent] = useState("");
  const live = useRef(true);
  useEffect(() => () => void (live.current = false), []);

  if (!data.orvtag || changing)
    return (
      <TagChooser
        data={data}
        act={act}
        editing
        onDone={() => setChanging(false)}
        onClose={data.orvtag ? () => setChanging(false) : onClose}
      />
    );

  const run = async (action: Parameters<Act>[0], done?: () => void) => {
    if (busy) return;
    setBusy(true);
    setError("");
    setSent("");
    try {
      await act(action);
      if (live.current) done?.();
    } catch (err) {
      if (live.current) setError(failureText(err));
    } finally {
      if (live.current) setBusy(false);
    }
  };
  const send = (e: FormEvent) => {
    e.preventDefault();
    const orvtag = tag.trim();
    if (!orvtag) return;
    void run({ do: "add", orvtag }, () => {
      setTag("");
      setSent(t("friends.sent", { tag: orvtag }));
    });
  };

  const section = (title: string, list: Pending[], label: string, action: "remove" | "unblock") =>
    list.length ? (
      <section className="flex flex-col gap-1.5">
        <h3 className="text-xs font-bold tracking-wider text-ui-text/50 uppercase">{title}</h3>
        {list.map((p) => (
          <div key={p.id} className="flex items-center gap-2 rounded-md bg-white/5 px-3 py-1.5">
            <span className="selectable min-w-0 flex-1 truncate text-sm text-ui-text">{p.orvtag}</span>
            <button
              type="button"
              className="btn-ghost px-2.5 py-1 text-xs"
              aria-label={`${label}: ${p.orvtag}`}
              disabled={busy}
              onClick={() => void run({ do: action, id: p.id })}
            >
              {label}
            </button>
          </div>
        ))}
      </section>
    ) : null;

  return (
    <Modal title={t("friends.add")} onClose={onClose} width={28}>
      <div className="flex flex-col gap-4" data-friend-dialog="">
        <form className="flex flex-col gap-2" onSubmit={send}>
          <div className="flex gap-2">
            <input
              autoFocus
              maxLength={FRIEND_TAG_MAX}
              spellCheck={false}
              aria-label={t("friends.theirTag")}
              placeholder={t("friends.theirTag")}
              value={tag}
              onChange={(e) => setTag(e.target.value)}
              className="min-w-0 flex-1 rounded-md border border-white/10 bg-black/30 px-3 py-2 text-sm text-ui-text"
            />
            <button type="submit" className="btn-primary px-4 py-2" disabled={busy || !tag.trim()}>
              {t("friends.send")}
            </button>
          </div>
          {error ? (
            <p role="alert" className="text-sm text-horde">
              {error}
            </p>
          ) : sent ? (
            <p role="status" className="text-sm text-status-online">
              {sent}
            </p>
          ) : null}
        </form>
        <section className="flex flex-col gap-2">
          <h3 className="text-xs font-bold tracking-wider text-ui-text/50 uppercase">{t("friends.yourTag")}</h3>
          <div className="flex items-center gap-3">
            <span className="selectable font-display text-xl text-ui-text">{data.orvtag}</span>
            <CopyButton text={data.orvtag} />
          </div>
          <ChangeLine data={data} onChange={() => setChanging(true)} />
        </section>
        {section(t("friends.outgoing"), data.outgoing, t("friends.takeBack"), "remove")}
        {section(t("friends.blocked"), data.blocked, t("friends.unblock"), "unblock")}
      </div>
    </Modal>
  );
}
