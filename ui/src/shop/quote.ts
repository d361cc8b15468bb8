// The top-up quote: bonuses, coins received and the price of an amount under the site's terms.
import type { PaymentMethod, TopUpTerms } from "./model";

export interface Quote {
  tierPercent: number;
  volumeBonus: number;
  firstBonus: number;
  total: number;
  valid: boolean;
  price: number;
  currency: string;
}

// The first tier in the site's own order that holds the amount.
export const tierPercent = (terms: TopUpTerms, amount: number) =>
  (terms.bonus_tiers ?? []).find((t) => t.min <= amount && amount <= t.max)?.percent ?? 0;

// Cents rounded half away from zero; the epsilon keeps 1.005 (stored as 1.00499…) on the upper side.
export const roundCents = (v: number) => (Math.sign(v) * Math.round((Math.abs(v) + Number.EPSILON * Math.max(1, Math.abs(v))) * 100)) / 100;

export function quote(terms: TopUpTerms, amount: number, method?: PaymentMethod): Quote {
  const percent = tierPercent(terms, amount);
  const volumeBonus = Math.trunc((amount * percent) / 100);
  const withVolume = amount + volumeBonus;
  let firstBonus = 0;
  const fb = terms.first_bonus;
  if (fb && withVolume >= Math.max(1, fb.min_coins ?? 0)) {
    firstBonus = Math.trunc((withVolume * (fb.percent ?? 0)) / 100);
    if ((fb.max_coins ?? 0) > 0) firstBonus = Math.min(firstBonus, fb.max_coins);
  }
  const limits = terms.limits ?? { min: 0, max: 0, step: 1 };
  const step = limits.step || 1;
  const valid = Number.isInteger(amount) && limits.min <= amount && amount <= limits.max && amount % step === 0;
  const rate = method?.coin_rate ?? terms.coin_rate ?? 0;
  return {
    tierPercent: percent,
    volumeBonus,
    firstBonus,
    total: withVolume + firstBonus,
    valid,
    price: roundCents(amount * rate),
    currency: method?.currency || "RUB",
  };
}
