import { useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useI18n } from "../i18n/I18nProvider";
import { openExternal } from "../ipc/native";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { IndeterminateStrip } from "../components/IndeterminateStrip";
import { Icon } from "../components/icons";
import type { Links } from "../game/model";
import { Avatar } from "./presence";
import { FriendsList, useFriendRow } from "./FriendsList";
import { FriendDialog } from "./FriendDialog";
import { ChatPanel } from "./ChatPanel";
import type { Act, FriendRow, FriendsAction, FriendsData, Request } from "./model";

export interface SocialColumnProps {
  buttons: ReactNode;
  account: ReactNode;
  signedIn: boolean;
  list: FriendsData | null;
  failed: boolean;
  onAct: Act;
  onError: (e: unknown) => void;
  gameName: (id: string) => string;
  unread: Record<string, number>;
  onSeen: (id: number) => void;
  talking: number | string | null;
  onTalk: (id: number | null) => void;
  links?: Links;
}

type Asking = { kind: "remove" | "block"; row: FriendRow } | null;

export function SocialColumn(p: SocialColumnProps) {
  const { t } = useI18n();
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const [asking, setAsking] = useState<Asking>(null);
  const [adding, setAdding] = useState(false);
  const toRow = useFriendRow(p.gameName);

  // One action of the column at a time; its failure becomes an error toast.
  const run = (action: FriendsAction) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    p.onAct(action)
      .catch(p.onError)
      .finally(() => {
        busyRef.current = false;
        setBusy(false);
      });
  };

  const list = p.list;
  const talkingTo = p.talking === null || p.talking === undefined ? undefined : list?.friends.find((f) => String(f.id) === String(p.talking));

  const body = (() => {
    if (!p.signedIn) return <p className="px-4 py-2 text-sm text-ui-text/55">{t("friends.signIn")}</p>;
    if (!list) return p.failed ? <p className="px-4 py-2 text-sm text-ui-text/55">{t("friends.failed")}</p> : <IndeterminateStrip style={{ margin: "0.75rem 1rem" }} />;
    return (
      <>
        {list.incoming.length ? (
          <section className="mx-2 mb-2 flex flex-col" data-incoming="">
            <h3 className="px-2 pb-1 text-xs font-bold tracking-wider text-ui-brass uppercase">{t("friends.incoming")}</h3>
            <div className="max-h-[132px] overflow-y-auto">
              {list.incoming.map((r) => (
                <FriendRequest key={r.id} request={r} busy={busy} onAccept={() => run({ do: "accept", id: r.id })} onDecline={() => run({ do: "remove", id: r.id })} />
              ))}
            </div>
          </section>
        ) : null}
        {list.friends.length === 0 ? (
          <div className="flex flex-col items-start gap-3 px-4 py-2">
            <p className="text-sm text-ui-text/55">{t("friends.empty")}</p>
            <button type="button" className="btn-ghost px-3 py-1.5 text-sm" onClick={() => setAdding(true)}>
              {t(list.orvtag ? "friends.add" : "friends.chooseTag")}
            </button>
          </div>
        ) : (
          <FriendsList
            friends={list.friends}
            gameName={p.gameName}
            unread={p.unread}
            onTalk={(id) => p.onTalk(id)}
            onRemove={(row) => setAsking({ kind: "remove", row })}
            onBlock={(row) => setAsking({ kind: "block", row })}
          />
        )}
      </>
    );
  })();

  return (
    <aside className="relative flex w-[272px] shrink-0 flex-col border-l border-white/5 bg-ui-bg/70 backdrop-blur-xl" data-social-column="">
      {p.buttons}
      {p.account}
      <div className="shell-rule flex items-center border-t px-4 pt-3 pb-2">
        <h2 className="flex-1 font-display text-lg text-ui-text">{t("friends.title")}</h2>
        {list ? (
          <button
            type="button"
            aria-label={t("friends.add")}
            title={t("friends.add")}
            onClick={() => setAdding(true)}
            className="flex h-8 w-8 items-center justify-center rounded-md text-ui-text/65 hover:bg-white/10 hover:text-ui-text"
          >
            <Icon.PersonPlus size={18} />
          </button>
        ) : null}
      </div>
      <div className="flex min-h-0 flex-1 flex-col">{body}</div>
      {p.links?.bugtracker ? (
        <button
          type="button"
          onClick={() => void openExternal(p.links!.bugtracker!)}
          className="shell-rule flex items-center gap-1.5 border-t px-4 py-2.5 text-xs text-ui-text/50 hover:text-ui-text"
        >
          {t("nav.bugtracker")}
          <Icon.External size={12} />
        </button>
      ) : null}
      {/* Dialogs leave the column: its blurred backdrop would become their frame. */}
      {createPortal(
        <>
      {asking ? (
        <ConfirmDialog
          title={t(asking.kind === "remove" ? "friends.removeTitle" : "friends.blockTitle", { name: asking.row.name })}
          confirmLabel={t(asking.kind === "remove" ? "friends.remove" : "friends.block")}
          danger
          onCancel={() => setAsking(null)}
          onConfirm={() => {
            setAsking(null);
            run({ do: asking.kind, id: asking.row.id });
          }}
        >
          {t(asking.kind === "remove" ? "friends.removeBody" : "friends.blockBody")}
        </ConfirmDialog>
      ) : null}
      {adding && list ? <FriendDialog data={list} act={p.onAct} onClose={() => setAdding(false)} /> : null}
        </>,
        document.body,
      )}
      {talkingTo ? <ChatPanel key={talkingTo.id} friend={toRow(talkingTo)} onSeen={p.onSeen} onClose={() => p.onTalk(null)} /> : null}
    </aside>
  );
}

function FriendRequest({ request, busy, onAccept, onDecline }: { request: Request; busy: boolean; onAccept: () => void; onDecline: () => void }) {
  const { t } = useI18n();
  const accept = t("friends.accept", { name: request.name });
  const decline = t("friends.decline", { name: request.name });
  return (
    <div className="flex items-center gap-2 rounded-lg px-2 py-1" data-request={request.id}>
      <Avatar name={request.name} picture={request.avatar_url} size={32} />
      <span className="flex min-w-0 flex-1 flex-col">
        <span className="truncate text-sm font-bold text-ui-text">{request.name}</span>
        <span className="truncate text-xs text-ui-text/50">{request.orvtag}</span>
      </span>
      <button type="button" aria-label={accept} title={accept} disabled={busy} onClick={onAccept} className="flex h-7 w-7 items-center justify-center rounded-md text-status-online hover:bg-white/10 disabled:opacity-40">
        <Icon.Check size={16} />
      </button>
      <button type="button" aria-label={decline} title={decline} disabled={busy} onClick={onDecline} className="flex h-7 w-7 items-center justify-center rounded-md text-ui-text/60 hover:bg-white/10 hover:text-horde disabled:opacity-40">
        <Icon.Cross size={16} />
      </button>
    </div>
  );
}
