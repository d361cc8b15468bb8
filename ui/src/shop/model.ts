// What the shop, top-up and vote views read of the site's data, and the small rules they share.
import { siteBase } from "../config";

export interface ShopItem {
  id: number;
  slug: string;
  name: string;
  description?: string;
  price: number;
  old_price?: number | null;
  discount_percent?: number | null;
  amount?: number;
  image_url?: string;
  category?: { name: string } | null;
  special_offer_ends_at?: string | null;
  model_kind?: string | null;
  model_display_id?: number | string | null;
}

export interface Catalogue {
  servers?: { name: string; value: string }[];
  server?: string;
  categories?: { slug: string; name: string }[];
  items?: ShopItem[];
  special_offers?: ShopItem[];
  pagination?: { current_page: number; last_page: number };
}

export interface Character {
  char_id: number;
  char_name: string;
  level: number;
}

export interface ItemDetails {
  item?: ShopItem;
  characters?: Character[];
  balance?: number;
  purchasable?: boolean;
  similar_items?: ShopItem[];
}

export interface Recipient {
  id: number;
  name: string;
  class?: number;
  level?: number;
}

export interface PaymentMethod {
  id: string;
  description?: string;
  logo_url?: string;
  coin_rate?: number | null;
  currency?: string | null;
}

export interface Tier {
  min: number;
  max: number;
  percent: number;
}

export interface TopUpTerms {
  limits?: { min: number; max: number; step: number };
  bonus_tiers?: Tier[];
  first_bonus?: { percent: number; min_coins: number; max_coins: number } | null;
  coin_rate?: number;
  coin_name?: string;
  default_coins?: number;
  payment_methods?: PaymentMethod[];
  quick_amounts?: number[];
  balance?: number;
}

export type Query = {
  category: string;
  search: string;
  sort: "default" | "cheap" | "expensive" | "name";
  discounted: boolean;
  affordable: boolean;
  page: number;
};
export const defaultQuery: Query = { category: "", search: "", sort: "default", discounted: false, affordable: false, page: 1 };
export const filterActive = (q: Query) => q.category !== "" || q.search !== "" || q.discounted || q.affordable;

// A signed site command's answer: {"state":"ok","data":...} or {"state":"signed_out"}.
export type SiteReply<T> = { state: "ok"; data: T } | { state: "signed_out" };
export const okData = <T>(r: unknown): T | undefined => {
  const reply = r as SiteReply<T> | null;
  return reply && reply.state === "ok" ? reply.data : undefined;
};
export const isSignedOut = (r: unknown) => (r as { state?: string } | null)?.state === "signed_out";

export const failureText = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

// A site address relative to the base becomes absolute; anything that is not an address gives none.
export function resolveSite(address: string | null | undefined): string | undefined {
  if (!address) return undefined;
  try {
    return new URL(address, siteBase + "/").href;
  } catch {
    return undefined;
  }
}

const modelKinds = new Set(["creature", "item", "helm", "shoulder"]);

// The embed page of an item's 3-D model; the display id comes from the site, so it is encoded as one
// query value and cannot add keys of its own.
export function modelAddress(item: ShopItem): string | undefined {
  const kind = item.model_kind;
  const id = item.model_display_id;
  if (!kind || !modelKinds.has(kind) || id === null || id === undefined || id === "") return undefined;
  const url = new URL("/embed/model", siteBase + "/");
  url.searchParams.set("kind", kind);
  url.searchParams.set("id", String(id));
  return url.href;
}

// Whether a date text lies in the future.
export const inFuture = (date: string | null | undefined, now = Date.now()) => {
  if (!date) return false;
  const t = Date.parse(date);
  return Number.isFinite(t) && t > now;
};
