import { Fragment, useEffect, useRef, useState, type FormEvent } from "react";
import { createPortal } from "react-dom";
import { useI18n } from "../i18n/I18nProvider";
import { Icon } from "../components/icons";
import { IndeterminateStrip } from "../components/IndeterminateStrip";
import { Avatar } from "./presence";
import { dayMonth, failureText, type FriendRow } from "./model";
import { reportReasons, useChat, type ReportReason } from "./useChat";

export const CHAT_TEXT_MAX = 500;

const localDay = (at: string) => {
  const d = new Date(at);
  return Number.isFinite(d.getTime()) ? `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}` : "";
};

export function ChatPanel({ friend, onSeen, onClose }: { friend: FriendRow; onSeen: (id: number) => void; onClose: () => void }) {
  const { t, tag } = useI18n();
  const chat = useChat(friend.id, onSeen);
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [reportOpen, setReportOpen] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const log = useRef<HTMLDivElement>(null);
  const reportBox = useRef<HTMLDivElement>(null);
  const live = useRef(true);
  useEffect(() => () => void (live.current = false), []);

  // Escape closes the report menu when it is open, else the panel.
  const state = useRef({ reportOpen, onClose });
  state.current = { reportOpen, onClose };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      if (state.current.reportOpen) setReportOpen(false);
      else state.current.onClose();
    };
    const onDown = (e: MouseEvent) => {
      if (state.current.reportOpen && !(e.target instanceof Node && reportBox.current?.contains(e.target))) setReportOpen(false);
    };
    window.addEventListener("keydown", onKey);
    document.addEventListener("mousedown", onDown);
    return () => {
      window.removeEventListener("keydown", onKey);
      document.removeEventListener("mousedown", onDown);
    };
  }, []);

  useEffect(() => field.current?.focus(), []);

  const messages = chat.messages;
  const newest = messages?.at(-1)?.id;
  useEffect(() => {
    if (log.current) log.current.scrollTop = log.current.scrollHeight;
  }, [newest]);

  const operate = async (op: () => Promise<void>, ok?: () => void) => {
    if (busy) return;
    setBusy(true);
    setError("");
    setNotice("");
    try {
      await op();
      if (live.current) ok?.();
    } catch (e) {
      if (live.current) setError(failureText(e));
    } finally {
      if (live.current) {
        setBusy(false);
        field.current?.focus();
      }
    }
  };
  const trimmed = text.trim();
  const send = (e: FormEvent) => {
    e.preventDefault();
    if (!trimmed) return;
    void operate(() => chat.send(trimmed), () => setText(""));
  };
  const report = (reason: ReportReason) => {
    setReportOpen(false);
    void operate(() => chat.report(reason), () => setNotice(t("chat.reported")));
  };

  const time = new Intl.DateTimeFormat(tag, { hour: "2-digit", minute: "2-digit" });
  const canReport = !!messages?.some((m) => !m.mine);
  const title = t("chat.with", { name: friend.name });

  return createPortal(
    <div
      role="dialog"
      aria-label={title}
      data-chat={friend.id}
      className="animate-fade-in-fast fixed right-[280px] bottom-4 z-[80] flex h-[480px] w-[350px] flex-col overflow-hidden rounded-xl border border-white/10 bg-ui-panel shadow-2xl"
    >
      <header className="flex items-center gap-2.5 border-b border-white/10 px-3 py-2.5">
        <Avatar name={friend.name} picture={friend.picture} size={34} state={friend.state} />
        <div className="flex min-w-0 flex-1 flex-col">
          <span className="truncate text-sm font-bold text-ui-text">{friend.name}</span>
          <span className="truncate text-xs text-ui-text/50">{friend.note}</span>
        </div>
        <div className="relative" ref={reportBox}>
          <button
            type="button"
            aria-label={t("chat.report")}
            title={t("chat.report")}
            aria-haspopup="menu"
            aria-expanded={reportOpen}
            disabled={!canReport}
            onClick={() => setReportOpen((o) => !o)}
            className="flex h-8 w-8 items-center justify-center rounded-md text-ui-text/60 hover:bg-white/10 hover:text-ui-text disabled:opacity-30"
          >
            <Icon.Flag size={16} />
          </button>
          {reportOpen ? (
            <div role="menu" className="absolute top-full right-0 z-10 mt-1 w-40 rounded-lg border border-white/10 bg-ui-raised p-1 shadow-2xl">
              {reportReasons.map((r) => (
                <button
                  key={r}
                  type="button"
                  role="menuitem"
                  onClick={() => report(r)}
                  className="block w-full rounded-md px-3 py-1.5 text-left text-sm text-ui-text/85 hover:bg-white/5"
                >
                  {t(`chat.reason.${r}`)}
                </button>
              ))}
            </div>
          ) : null}
        </div>
        <button
          type="button"
          aria-label={t("chat.close")}
          title={t("chat.close")}
          onClick={onClose}
          className="flex h-8 w-8 items-center justify-center rounded-md text-ui-text/60 hover:bg-white/10 hover:text-ui-text"
        >
          <Icon.Cross size={16} />
        </button>
      </header>
      <div ref={log} tabIndex={0} aria-label={title} className="flex min-h-0 flex-1 flex-col gap-1.5 overflow-y-auto px-3 py-3" data-chat-log="">
        {chat.more && messages?.length ? (
          <button type="button" className="btn-ghost self-center px-3 py-1 text-xs" disabled={busy} onClick={() => void operate(chat.earlier)}>
            {t("chat.earlier")}
          </button>
        ) : null}
        {messages === null ? (
          chat.failed ? (
            <p className="text-sm text-ui-text/55">{t("chat.failed")}</p>
          ) : (
            <IndeterminateStrip />
          )
        ) : messages.length === 0 ? (
          <p className="m-auto text-center text-sm text-ui-text/50">{t("chat.empty")}</p>
        ) : (
          messages.map((m, i) => {
            const day = localDay(m.at);
            const at = new Date(m.at);
            const dated = Number.isFinite(at.getTime());
            return (
              <Fragment key={m.id}>
                {i === 0 || day !== localDay(messages[i - 1].at) ? (
                  <div className="py-1 text-center text-xs text-ui-text/40" data-day="">
                    {dated ? dayMonth(tag, at) : ""}
                  </div>
                ) : null}
                <div className={`flex flex-col ${m.mine ? "items-end" : "items-start"}`} data-message={m.id} data-mine={m.mine || undefined}>
                  <div
                    className={`selectable max-w-[78%] rounded-xl px-3 py-1.5 text-sm break-words whitespace-pre-wrap ${
                      m.mine ? "bg-ui-accent text-ui-on-accent" : "bg-ui-raised text-ui-text"
                    }`}
                    style={{ overflowWrap: "anywhere" }}
                  >
                    {m.body}
                  </div>
                  <span className="px-1 text-[10px] text-ui-text/40">{dated ? time.format(at) : ""}</span>
                </div>
              </Fragment>
            );
          })
        )}
      </div>
      <form className="flex flex-col gap-1.5 border-t border-white/10 p-2.5" onSubmit={send}>
        <div className="flex gap-2">
          <input
            ref={field}
            maxLength={CHAT_TEXT_MAX}
            aria-label={t("chat.placeholder")}
            placeholder={t("chat.placeholder")}
            value={text}
            onChange={(e) => setText(e.target.value)}
            className="min-w-0 flex-1 rounded-md border border-white/10 bg-black/30 px-3 py-2 text-sm text-ui-text"
          />
          <button type="submit" className="btn-primary px-3 py-2 text-sm" disabled={busy || !trimmed}>
            {t("chat.send")}
          </button>
        </div>
        {error ? (
          <p role="alert" className="text-xs text-horde">
            {error}
          </p>
        ) : notice ? (
          <p role="status" className="text-xs text-ui-text/70">
            {notice}
          </p>
        ) : null}
      </form>
    </div>,
    document.body,
  );
}
