import { useRef, useState } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { useDismiss } from "../components/Chrome";
import { Icon } from "../components/icons";
import { IndeterminateStrip } from "../components/IndeterminateStrip";
import { Avatar, PresenceDot } from "./presence";
import { presenceLabel, presences, type Presence } from "./model";

export interface Account {
  displayName: string;
  email: string;
  picture: string;
  offline: boolean;
}

export interface AccountBlockProps {
  account: Account | null;
  waiting: boolean;
  onSignIn: () => void;
  onCancel: () => void;
  onSignOut: () => void;
  onOpenAccount?: () => void;
  presence: Presence;
  onPresence: (p: Presence) => void;
  tag: string | null;
  onTag?: () => void;
}

const itemClass = "flex w-full items-center gap-2.5 rounded-md px-3 py-1.5 text-left text-sm text-ui-text/80 hover:bg-white/5 hover:text-ui-text";

export function AccountBlock(p: AccountBlockProps) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useDismiss(open, box, () => setOpen(false));
  const then = (fn: () => void) => () => {
    setOpen(false);
    fn();
  };

  if (!p.account && p.waiting)
    return (
      <div className="flex flex-col gap-2 px-4 py-3" data-account="waiting">
        <div role="status">
          <div className="text-sm font-bold text-ui-text">{t("id.waiting")}</div>
          <div className="text-xs text-ui-text/55">{t("id.waitingHint")}</div>
        </div>
        <IndeterminateStrip />
        <button type="button" className="btn-ghost self-start px-3 py-1 text-sm" onClick={p.onCancel}>
          {t("common.cancel")}
        </button>
      </div>
    );

  if (!p.account)
    return (
      <div className="px-3 py-3" data-account="signed-out">
        <button type="button" onClick={p.onSignIn} className="flex w-full items-center gap-3 rounded-lg px-2 py-1.5 text-left hover:bg-white/5">
          <span className="flex h-10 w-10 items-center justify-center rounded-full bg-ui-accent/15 text-ui-accent">
            <Icon.Person size={20} />
          </span>
          <span className="flex min-w-0 flex-col">
            <span className="font-bold text-ui-text">{t("id.signIn")}</span>
            <span className="text-xs text-ui-text/55">{t("id.eyebrow")}</span>
          </span>
        </button>
      </div>
    );

  const a = p.account;
  return (
    <div className="relative px-3 py-3" ref={box} data-account="signed-in">
      <button
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="flex w-full items-center gap-3 rounded-lg px-2 py-1.5 text-left hover:bg-white/5"
      >
        <Avatar name={a.displayName} picture={a.picture} size={40} state={p.presence} />
        <span className="flex min-w-0 flex-1 flex-col">
          <span className="truncate font-bold text-ui-text">{a.displayName}</span>
          <span className="truncate text-xs text-ui-text/55">{p.presence ? t(presenceLabel[p.presence]) : t("id.eyebrow")}</span>
        </span>
        <Icon.Chevron size={14} className={`text-ui-text/50 transition-transform ${open ? "-rotate-90" : "rotate-90"}`} />
      </button>
      {a.offline ? (
        <div role="status" className="mt-1 px-2 text-xs text-amber-300/80">
          {t("id.offline")}
        </div>
      ) : null}
      {open ? (
        <div role="menu" className="animate-fade-in-fast absolute inset-x-3 top-full z-50 mt-1 rounded-lg border border-white/10 bg-ui-panel p-1 shadow-2xl">
          {a.email && a.email !== a.displayName ? <div className="selectable truncate px-3 py-1.5 text-xs text-ui-text/55">{a.email}</div> : null}
          <div role="group" aria-label={t("id.eyebrow")}>
            {presences.map((s) => (
              <button key={s} type="button" role="menuitemradio" aria-checked={s === p.presence} className={itemClass} onClick={then(() => p.onPresence(s))}>
                <PresenceDot state={s} />
                <span className="flex-1">{t(presenceLabel[s])}</span>
                {s === p.presence ? <Icon.Check size={14} className="text-ui-accent" /> : null}
              </button>
            ))}
          </div>
          <div role="separator" className="my-1 h-px bg-white/10" />
          {p.onTag ? (
            <button type="button" role="menuitem" className={itemClass} onClick={then(p.onTag)}>
              {p.tag ? (
                <span className="min-w-0 truncate">
                  {t("friends.yourTag")} <span className="text-ui-text">{p.tag}</span>
                </span>
              ) : (
                t("friends.chooseTag")
              )}
            </button>
          ) : null}
          {p.onOpenAccount ? (
            <button type="button" role="menuitem" className={itemClass} onClick={then(p.onOpenAccount)}>
              <span className="flex-1">{t("id.cabinet")}</span>
              <Icon.External size={14} />
            </button>
          ) : null}
          <button type="button" role="menuitem" aria-label={t("id.logout")} className={`${itemClass} text-horde/90`} onClick={then(p.onSignOut)}>
            {t("auth.logout")}
          </button>
        </div>
      ) : null}
    </div>
  );
}
