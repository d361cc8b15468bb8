// Buying coins: the site's terms, the quote as the player types, the payment page in the launcher's
// payment window (or the browser), and a watch on the balance once the window has closed.
import { useEffect, useRef, useState } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { commands } from "../ipc/commands";
import { openExternal } from "../ipc/native";
import { siteBase } from "../config";
import { Modal } from "../components/Modal";
import { Icon } from "../components/icons";
import { failureText, isSignedOut, okData, resolveSite, type PaymentMethod, type TopUpTerms } from "./model";
import { quote, tierPercent } from "./quote";

export const watchTiming = { everyMs: 5_000, reloads: 25 };
const AMOUNT_DIGITS = 9;
type Phase = "choosing" | "sending" | "window" | "browser" | "closed";

const methodNames: Record<string, string> = {
  wata: "Wata",
  morune: "Morune",
  antilopay: "Antilopay",
  paritypay: "ParityPay",
  enot: "Enot",
  platega: "Platega",
  cryptocloud: "Trybit",
};
export const methodName = (id: string) => methodNames[id] ?? id.toUpperCase();
const LIGHT_TILE = "paritypay";

export interface TopUpDialogProps {
  terms: TopUpTerms;
  onRefresh: () => void;
  onClose: () => void;
}

function Logo({ method }: { method: PaymentMethod }) {
  const src = resolveSite(method.logo_url);
  const [broken, setBroken] = useState(false);
  if (!src || broken) return null;
  return (
    <span className={`flex h-9 w-14 shrink-0 items-center justify-center rounded-md p-1 ${method.id === LIGHT_TILE ? "bg-white" : "bg-black/60"}`} data-logo-tile={method.id === LIGHT_TILE ? "light" : "dark"}>
      <img src={src} alt="" className="max-h-full max-w-full object-contain" onError={() => setBroken(true)} />
    </span>
  );
}

export function TopUpDialog({ terms, onRefresh, onClose }: TopUpDialogProps) {
  const { t, n, tag } = useI18n();
  const limits = terms.limits ?? { min: 0, max: 0, step: 1 };
  const methods = terms.payment_methods ?? [];
  const coin = terms.coin_name ?? "";
  const [amountText, setAmountText] = useState(() => String(terms.default_coins || limits.min || ""));
  const [methodId, setMethodId] = useState(methods[0]?.id ?? "");
  const [phase, setPhaseState] = useState<Phase>("choosing");
  const [checkout, setCheckout] = useState<{ url: string; balance: number }>({ url: "", balance: 0 });
  const [error, setError] = useState("");
  const phaseRef = useRef<Phase>("choosing");
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const setPhase = (p: Phase) => {
    phaseRef.current = p;
    if (live.current) setPhaseState(p);
  };
  const refresh = useRef(onRefresh);
  refresh.current = onRefresh;

  const amount = amountText === "" ? 0 : Number(amountText);
  const method = methods.find((m) => m.id === methodId);
  const q = quote(terms, amount, method);
  const balance = terms.balance ?? 0;
  const credited = checkout.url !== "" && balance > checkout.balance;

  // After the window closed: reload the balance at once and then every 5 s until it rises.
  useEffect(() => {
    if (phase !== "closed" || credited) return;
    let done = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const tick = () => {
      refresh.current();
      if (++done < watchTiming.reloads) timer = setTimeout(tick, watchTiming.everyMs);
    };
    tick();
    return () => clearTimeout(timer);
  }, [phase, credited]);

  const fail = (e: unknown) => {
    if (!live.current) return;
    setError(failureText(e));
    setPhase("choosing");
  };

  const showWindow = (url: string) => {
    setPhase("window");
    commands.showPayment(url).then(
      () => {
        if (phaseRef.current === "window") setPhase("closed");
      },
      () => {
        // No payment window: the browser, without a word.
        openExternal(url).then(() => setPhase("browser"), fail);
      },
    );
  };

  const pay = () => {
    if (!q.valid || phaseRef.current === "sending") return;
    setError("");
    setPhase("sending");
    if (!methods.length) {
      openExternal(`${siteBase}/dashboard/donate/checkout?coins=${amount}`).then(() => setPhase("browser"), fail);
      return;
    }
    commands.topUp(amount, methodId).then((r) => {
      if (!live.current) return;
      if (isSignedOut(r)) return fail(t("shop.signInTitle"));
      const url = okData<unknown>(r);
      if (typeof url !== "string") return fail(r);
      setCheckout({ url, balance });
      showWindow(url);
    }, fail);
  };

  const toBrowser = () => {
    // Browser first: the closing window's answer must not turn the view to "closed" and start the watch.
    setPhase("browser");
    setError("");
    openExternal(checkout.url)
      .then(() => commands.closePayment())
      .catch((e) => live.current && setError(failureText(e)));
  };

  if (phase !== "choosing" && phase !== "sending") {
    const [title, body] = credited
      ? ["pay.credited", t("pay.creditedBody", { amount: `${n(Math.floor(balance))} ${coin}` })]
      : phase === "window"
        ? ["pay.window", t("pay.windowBody")]
        : phase === "closed"
          ? ["pay.closed", t("pay.closedBody")]
          : ["pay.opened", t("pay.openedBody")];
    return (
      <Modal
        title={t(title)}
        width={28}
        onClose={onClose}
        footer={
          <>
            {phase === "window" && !credited ? (
              <button type="button" className="btn-ghost px-4 py-2" onClick={toBrowser}>
                {t("pay.toBrowser")}
                <Icon.External size={14} />
              </button>
            ) : null}
            {phase === "closed" && !credited ? (
              <button type="button" className="btn-ghost px-4 py-2" onClick={() => showWindow(checkout.url)}>
                {t("pay.again")}
              </button>
            ) : null}
            <button type="button" className="btn-primary px-4 py-2" onClick={onClose}>
              {t("pay.done")}
            </button>
          </>
        }
      >
        <div className="flex flex-col gap-3" data-topup-result={credited ? "credited" : phase}>
          <p>{body}</p>
          {error ? (
            <p role="alert" className="text-sm text-ui-brass">
              {error}
            </p>
          ) : null}
        </div>
      </Modal>
    );
  }

  const money = (v: number, currency: string) => {
    const digits = Number.isInteger(v) ? 0 : 2;
    try {
      return new Intl.NumberFormat(tag, { style: "currency", currency, minimumFractionDigits: digits, maximumFractionDigits: digits }).format(v);
    } catch {
      return `${v.toFixed(digits)} ${currency}`;
    }
  };
  const quick = terms.quick_amounts ?? [];
  const tiers = [...(terms.bonus_tiers ?? [])].sort((a, b) => a.min - b.min);
  const fb = terms.first_bonus;
  const many = methods.length > 4;

  return (
    <Modal title={t("pay.title")} width={51.25} onClose={onClose}>
      <div className="grid grid-cols-[minmax(0,1fr)_300px] gap-6" data-topup-form="">
        <div className="flex flex-col gap-4">
          <div className="flex flex-col gap-1.5">
            <label htmlFor="topup-amount" className="text-xs font-bold tracking-wider text-ui-text/55 uppercase">
              {t("pay.amount")}
            </label>
            <div className="flex items-center gap-3">
              <input
                id="topup-amount"
                inputMode="numeric"
                value={amountText}
                aria-invalid={!q.valid}
                onChange={(e) => setAmountText(e.target.value.replace(/\D/g, "").slice(0, AMOUNT_DIGITS))}
                className={`w-48 rounded-md border bg-black/30 px-3 py-2 text-xl tabular outline-none ${q.valid ? "border-white/15 focus:border-ui-brass/70" : "border-ui-brass"}`}
              />
              <span className="text-ui-text/70">{coin}</span>
            </div>
            <p className="text-xs" style={{ color: q.valid ? undefined : "rgb(var(--ui-brass))" }} data-rule="">
              {t("pay.rule", { min: n(limits.min), max: n(limits.max), step: n(limits.step) })}
            </p>
          </div>
          {quick.length ? (
            <div className="grid gap-2" style={{ gridTemplateColumns: `repeat(${Math.min(5, quick.length)}, minmax(0, 1fr))` }}>
              {quick.map((v, i) => {
                const p = tierPercent(terms, v);
                return (
                  <button
                    key={`${v}-${i}`}
                    type="button"
                    aria-pressed={v === amount}
                    onClick={() => setAmountText(String(v))}
                    className={`flex flex-col items-center rounded-lg border px-2 py-2 ${v === amount ? "border-ui-brass bg-ui-brass/15" : "border-white/12 hover:border-white/30"}`}
                  >
                    <span className="font-bold tabular text-ui-text">{n(v)}</span>
                    {p > 0 ? <span className="text-xs text-ui-brass">{`+${p}%`}</span> : null}
                  </button>
                );
              })}
            </div>
          ) : null}
          {methods.length ? (
            <fieldset className="flex flex-col gap-2">
              <legend className="mb-2 text-xs font-bold tracking-wider text-ui-text/55 uppercase">{t("pay.method")}</legend>
              <div className={`grid gap-2 ${many ? "grid-cols-2" : "grid-cols-1"}`}>
                {methods.map((m) => (
                  <label
                    key={m.id}
                    className={`flex cursor-pointer items-center gap-3 rounded-lg border px-3 py-2 ${m.id === methodId ? "border-ui-brass/70 bg-white/5" : "border-white/10 hover:border-white/25"}`}
                  >
                    <input type="radio" name="topup-method" className="sr-only" checked={m.id === methodId} onChange={() => setMethodId(m.id)} />
                    <Logo method={m} />
                    <span className="flex min-w-0 flex-col">
                      <span className="text-ui-text">{methodName(m.id)}</span>
                      {!many && m.description ? <span className="line-clamp-2 text-xs text-ui-text/55">{m.description}</span> : null}
                    </span>
                  </label>
                ))}
              </div>
            </fieldset>
          ) : null}
        </div>
        <div className="flex flex-col gap-4">
          {fb ? (
            <div className="rounded-lg border border-ui-brass/40 bg-ui-brass/10 px-4 py-3" data-first-bonus="">
              <div className="font-display text-2xl text-ui-brass">{`+${fb.percent}%`}</div>
              <div className="text-sm text-ui-text">{t("pay.firstTitle")}</div>
              {fb.min_coins > 1 || fb.max_coins > 0 ? (
                <div className="text-xs text-ui-text/60">
                  {[fb.min_coins > 1 ? t("pay.from", { amount: n(fb.min_coins) }) : "", fb.max_coins > 0 ? t("pay.upTo", { amount: n(fb.max_coins) }) : ""]
                    .filter(Boolean)
                    .join(", ")}
                </div>
              ) : null}
            </div>
          ) : null}
          {tiers.length ? (
            <div className="flex flex-col gap-1">
              <h3 className="text-xs font-bold tracking-wider text-ui-text/55 uppercase">{t("pay.bonuses")}</h3>
              <ul className="flex flex-col">
                {tiers.map((tier, i) => {
                  const on = tier.min <= amount && amount <= tier.max;
                  return (
                    <li
                      key={`${tier.min}-${i}`}
                      className={`flex justify-between rounded-md px-2 py-1 text-sm ${on ? "bg-ui-brass/15 text-ui-text" : "text-ui-text/65"}`}
                      data-tier={on ? "current" : ""}
                    >
                      <span className="tabular">{tier.max < limits.max ? `${n(tier.min)}–${n(tier.max)}` : t("pay.from", { amount: n(tier.min) })}</span>
                      <span className="text-ui-brass">{`+${tier.percent}%`}</span>
                    </li>
                  );
                })}
              </ul>
            </div>
          ) : null}
          <dl className="flex flex-col gap-1 border-t border-white/10 pt-3 text-sm" data-summary="">
            {q.volumeBonus > 0 ? (
              <div className="flex justify-between">
                <dt className="text-ui-text/60">{t("pay.volume", { percent: q.tierPercent })}</dt>
                <dd className="tabular">{`+${n(q.volumeBonus)}`}</dd>
              </div>
            ) : null}
            {q.firstBonus > 0 && fb ? (
              <div className="flex justify-between">
                <dt className="text-ui-text/60">{t("pay.first", { percent: fb.percent })}</dt>
                <dd className="tabular">{`+${n(q.firstBonus)}`}</dd>
              </div>
            ) : null}
            <div className="flex justify-between">
              <dt className="text-ui-text/60">{t("pay.total")}</dt>
              <dd className="font-bold tabular text-ui-text" data-total="">
                {n(q.total)} {coin}
              </dd>
            </div>
            <div className="flex justify-between">
              <dt className="text-ui-text/60">{t("pay.price")}</dt>
              <dd className="font-bold tabular text-ui-brass" data-price="">
                {money(q.price, q.currency)}
              </dd>
            </div>
          </dl>
          {error ? (
            <p role="alert" className="rounded-md border border-horde/40 bg-horde/10 px-3 py-2 text-sm text-ui-text">
              {error}
            </p>
          ) : null}
          <button type="button" className="btn-primary px-5 py-2.5" disabled={!q.valid || phase === "sending"} onClick={pay} data-pay="">
            {t("pay.pay")}
            {methods.length ? null : <Icon.External size={14} />}
          </button>
        </div>
      </div>
    </Modal>
  );
}
