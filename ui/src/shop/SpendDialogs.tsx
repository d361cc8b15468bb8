// The two dialogs that spend coins: buying for one of the player's characters, and gifting to another
// player's character found by name. Neither closes while its request runs.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { commands } from "../ipc/commands";
import { Modal } from "../components/Modal";
import { IndeterminateStrip } from "../components/IndeterminateStrip";
import { failureText, inFuture, isSignedOut, okData, type ItemDetails, type Recipient, type ShopItem } from "./model";

export interface SpendDialogProps {
  item: ShopItem;
  server: string;
  coin: string;
  onClose: () => void;
  onSpent: () => void;
}

// Loads the item's details whenever `loading` is set; the answer of a closed dialog is dropped.
function useDetailsLoad(props: SpendDialogProps, loading: boolean, onOk: (d: ItemDetails) => void, onFail: (text: string) => void) {
  const { t, tag } = useI18n();
  const cb = useRef({ onOk, onFail });
  cb.current = { onOk, onFail };
  const { server, item } = props;
  useEffect(() => {
    if (!loading) return;
    let live = true;
    commands.shopItem(tag, server, item.slug).then(
      (r) => {
        if (!live) return;
        const d = okData<ItemDetails>(r);
        if (d) cb.current.onOk(d);
        else cb.current.onFail(isSignedOut(r) ? t("shop.signInTitle") : failureText(r));
      },
      (e) => live && cb.current.onFail(failureText(e)),
    );
    return () => {
      live = false;
    };
  }, [loading, server, item.slug, tag, t]);
}

function useLive() {
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  return live;
}

// The balance after paying: what is left, or the shortfall rounded up.
export function LeftLine({ left, coin }: { left: number; coin: string }) {
  const { t, n } = useI18n();
  if (left < 0) return <p className="text-sm text-ui-brass" data-short="">{t("shop.short", { amount: `${n(Math.ceil(-left))} ${coin}` })}</p>;
  return (
    <p className="flex justify-between text-sm text-ui-text/70" data-left="">
      <span>{t("buy.left")}</span>
      <span className="tabular text-ui-text">
        {n(Math.floor(left))} {coin}
      </span>
    </p>
  );
}

const Alert = ({ text }: { text: string }) =>
  text ? (
    <p role="alert" className="rounded-md border border-horde/40 bg-horde/10 px-3 py-2 text-sm text-ui-text">
      {text}
    </p>
  ) : null;

function Done({ title, body, onClose }: { title: string; body: string; onClose: () => void }) {
  const { t } = useI18n();
  return (
    <Modal
      title={title}
      width={28}
      onClose={onClose}
      footer={
        <button type="button" className="btn-primary px-4 py-2" onClick={onClose}>
          {t("pay.done")}
        </button>
      }
    >
      <p>{body}</p>
    </Modal>
  );
}

type BuyPhase = "loading" | "choosing" | "failed" | "buying" | "bought";

export function BuyDialog(props: SpendDialogProps & { opensAt?: string | null }) {
  const { item, server, coin, onClose, onSpent, opensAt } = props;
  const { t, n, tag } = useI18n();
  const [phase, setPhase] = useState<BuyPhase>("loading");
  const [details, setDetails] = useState<ItemDetails | null>(null);
  const [chosen, setChosen] = useState<number | null>(null);
  const [error, setError] = useState("");
  const live = useLive();

  useDetailsLoad(
    props,
    phase === "loading",
    (d) => {
      setDetails(d);
      setChosen((c) => c ?? d.characters?.[0]?.char_id ?? null);
      setPhase("choosing");
    },
    (text) => {
      setError(text);
      setPhase("failed");
    },
  );

  const shown = details?.item ?? item;
  const price = shown.price;
  const left = (details?.balance ?? 0) - price;
  const purchasable = details?.purchasable !== false;
  const characters = details?.characters ?? [];
  const character = characters.find((c) => c.char_id === chosen);
  const busy = phase === "buying";
  const close = () => {
    if (!busy) onClose();
  };

  const confirm = () => {
    if (phase !== "choosing" || !character || left < 0 || !purchasable) return;
    setError("");
    setPhase("buying");
    commands.buy(tag, server, Number(shown.id), Number(character.char_id)).then(
      (r) => {
        if (!live.current) return;
        if (okData(r) !== undefined) setPhase("bought");
        else {
          setError(isSignedOut(r) ? t("shop.signInTitle") : failureText(r));
          setPhase("loading");
        }
        onSpent();
      },
      (e) => {
        if (!live.current) return;
        setError(failureText(e));
        setPhase("loading");
        onSpent();
      },
    );
  };

  if (phase === "bought" && character)
    return <Done title={t("buy.bought")} body={t("buy.boughtBody", { item: shown.name, character: character.char_name })} onClose={onClose} />;

  let body: ReactNode = null;
  if (!details) body = phase === "loading" ? <IndeterminateStrip /> : null;
  else if (characters.length === 0)
    body = <p>{!purchasable || inFuture(opensAt) ? t("shop.closed") : t("buy.noCharacters")}</p>;
  else
    body = (
      <>
        <fieldset disabled={busy} className="flex flex-col gap-2">
          <legend className="mb-2 text-xs font-bold tracking-wider text-ui-text/55 uppercase">{t("buy.for")}</legend>
          <div className="flex max-h-[272px] flex-col gap-1.5 overflow-y-auto">
            {characters.map((c) => (
              <label
                key={c.char_id}
                className={`flex cursor-pointer items-center gap-3 rounded-lg border px-3 py-2 ${
                  c.char_id === chosen ? "border-ui-brass/70 bg-white/5" : "border-white/10 hover:border-white/25"
                }`}
              >
                <input type="radio" name="buy-character" checked={c.char_id === chosen} onChange={() => setChosen(c.char_id)} />
                <span className="flex-1 text-ui-text">{c.char_name}</span>
                <span className="text-xs text-ui-text/55">{t("buy.level", { level: c.level })}</span>
              </label>
            ))}
          </div>
        </fieldset>
        <LeftLine left={left} coin={coin} />
        {!purchasable ? <p>{t("shop.closed")}</p> : null}
      </>
    );

  const footer =
    phase === "failed" ? (
      <button
        type="button"
        className="btn-ghost px-4 py-2"
        onClick={() => {
          setError("");
          setPhase("loading");
        }}
      >
        {t("shop.retry")}
      </button>
    ) : (
      <button
        type="button"
        className="btn-primary px-4 py-2"
        disabled={phase !== "choosing" || !character || left < 0 || !purchasable}
        onClick={confirm}
        data-confirm=""
      >
        {t("buy.confirm", { price: `${n(price)} ${coin}` })}
      </button>
    );

  return (
    <Modal title={shown.name} width={28} onClose={close} footer={footer}>
      <div className="flex flex-col gap-4" data-dialog="buy" data-phase={phase}>
        {body}
        <Alert text={error} />
      </div>
    </Modal>
  );
}

type GiftPhase = "loading" | "ready" | "failed" | "finding" | "sending" | "sent";

export function GiftDialog(props: SpendDialogProps) {
  const { item, server, coin, onClose, onSpent } = props;
  const { t, n, tag } = useI18n();
  const [phase, setPhase] = useState<GiftPhase>("loading");
  const [details, setDetails] = useState<ItemDetails | null>(null);
  const [name, setName] = useState("");
  const [words, setWords] = useState("");
  const [recipient, setRecipient] = useState<Recipient | null>(null);
  const [error, setError] = useState("");
  const live = useLive();

  useDetailsLoad(
    props,
    phase === "loading",
    (d) => {
      setDetails(d);
      setPhase("ready");
    },
    (text) => {
      setError(text);
      setPhase("failed");
    },
  );

  const shown = details?.item ?? item;
  const price = shown.price;
  const left = (details?.balance ?? 0) - price;
  const purchasable = details?.purchasable;
  const busy = phase === "sending";
  const close = () => {
    if (!busy) onClose();
  };

  const find = () => {
    if (phase !== "ready" || !name.trim() || recipient) return;
    setError("");
    setPhase("finding");
    const done = (text: string, found?: Recipient) => {
      if (!live.current) return;
      if (found) setRecipient(found);
      setError(text);
      setPhase("ready");
    };
    commands.giftRecipient(tag, server, name).then(
      (r) => {
        const d = okData<{ recipient?: Recipient }>(r);
        if (d?.recipient) done("", d.recipient);
        else done(isSignedOut(r) ? t("shop.signInTitle") : failureText(r));
      },
      (e) => done(failureText(e)),
    );
  };

  const send = () => {
    if (phase !== "ready" || !recipient || left < 0 || purchasable === false) return;
    setError("");
    setPhase("sending");
    const after = (text: string | null) => {
      if (!live.current) return;
      if (text === null) setPhase("sent");
      else {
        setError(text);
        setPhase("loading");
      }
      onSpent();
    };
    commands.gift(tag, server, Number(shown.id), Number(recipient.id), words).then(
      (r) => after(okData(r) !== undefined ? null : isSignedOut(r) ? t("shop.signInTitle") : failureText(r)),
      (e) => after(failureText(e)),
    );
  };

  if (phase === "sent" && recipient)
    return <Done title={t("gift.sent")} body={t("gift.sentBody", { item: shown.name, character: recipient.name })} onClose={onClose} />;

  const classText = recipient && typeof recipient.class === "number" && recipient.class >= 1 && recipient.class <= 13 ? t(`class.${recipient.class}`) : "";
  let body: ReactNode = null;
  if (!details) body = phase === "loading" ? <IndeterminateStrip /> : null;
  else if (purchasable === false) body = <p>{t("shop.closed")}</p>;
  else
    body = (
      <>
        <div className="flex flex-col gap-2">
          <label htmlFor="gift-name" className="text-xs font-bold tracking-wider text-ui-text/55 uppercase">
            {t("gift.who")}
          </label>
          <div className="flex gap-2">
            <input
              id="gift-name"
              value={name}
              maxLength={50}
              spellCheck={false}
              autoComplete="off"
              placeholder={t("gift.name")}
              disabled={phase === "finding" || busy}
              onChange={(e) => {
                setName(e.target.value.slice(0, 50));
                setRecipient(null);
                setError("");
              }}
              onKeyDown={(e) => {
                if (e.key === "Enter") find();
              }}
              className="min-w-0 flex-1 rounded-md border border-white/15 bg-black/30 px-3 py-2 outline-none focus:border-ui-brass/70"
            />
            <button type="button" className="btn-ghost px-4 py-2" disabled={phase !== "ready" || !name.trim() || !!recipient} onClick={find}>
              {t("gift.find")}
            </button>
          </div>
        </div>
        {recipient ? (
          <>
            <p className="rounded-lg border border-ui-brass/40 bg-white/5 px-3 py-2" data-recipient="">
              <span className="text-ui-text">{recipient.name}</span>
              <span className="text-ui-text/60">{`, ${[classText, t("buy.level", { level: recipient.level })].filter(Boolean).join(", ")}`}</span>
            </p>
            <div className="flex flex-col gap-2">
              <label htmlFor="gift-words" className="text-xs font-bold tracking-wider text-ui-text/55 uppercase">
                {t("gift.words")}
              </label>
              <textarea
                id="gift-words"
                rows={2}
                maxLength={200}
                value={words}
                disabled={busy}
                onChange={(e) => setWords(e.target.value.slice(0, 200))}
                className="resize-none rounded-md border border-white/15 bg-black/30 px-3 py-2 outline-none focus:border-ui-brass/70"
              />
            </div>
            <LeftLine left={left} coin={coin} />
            <p className="text-xs text-ui-text/55">{t("gift.notice")}</p>
          </>
        ) : null}
      </>
    );

  const footer =
    phase === "failed" ? (
      <button
        type="button"
        className="btn-ghost px-4 py-2"
        onClick={() => {
          setError("");
          setPhase("loading");
        }}
      >
        {t("shop.retry")}
      </button>
    ) : (
      <button
        type="button"
        className="btn-primary px-4 py-2"
        disabled={phase !== "ready" || !recipient || left < 0 || purchasable === false}
        onClick={send}
        data-confirm=""
      >
        {t("gift.confirm", { price: `${n(price)} ${coin}` })}
      </button>
    );

  return (
    <Modal title={shown.name} width={28} onClose={close} footer={footer}>
      <div className="flex flex-col gap-4" data-dialog="gift" data-phase={phase}>
        {body}
        <Alert text={error} />
      </div>
    </Modal>
  );
}
