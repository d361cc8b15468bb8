// Pieces several shop views share: the price line, the item picture, the item card, the empty state.
import { useEffect, useState, type ReactNode } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { Icon } from "../components/icons";
import type { ShopItem } from "./model";

export function PriceLine({ item, coin, large = false }: { item: ShopItem; coin: string; large?: boolean }) {
  const { n } = useI18n();
  const old = item.old_price;
  return (
    <span className={`flex items-baseline gap-2 tabular ${large ? "text-2xl" : "text-sm"}`} data-price="">
      <span className="font-bold whitespace-nowrap text-ui-brass">
        {n(item.price)} {coin}
      </span>
      {old !== null && old !== undefined ? <s className={`whitespace-nowrap text-ui-text/45 ${large ? "text-base" : "text-xs"}`}>{n(old)}</s> : null}
    </span>
  );
}

// The item's picture, lazily loaded; an empty or failing one leaves the blank tile with a bag.
export function ItemPicture({ src, className = "" }: { src?: string; className?: string }) {
  const [broken, setBroken] = useState(false);
  useEffect(() => setBroken(false), [src]);
  if (!src || broken)
    return (
      <div className={`shop-blank flex items-center justify-center text-ui-text/30 ${className}`} data-shop-blank="">
        <Icon.Bag size={36} />
      </div>
    );
  return <img src={src} alt="" loading="lazy" className={`object-cover ${className}`} onError={() => setBroken(true)} />;
}

export const withAmount = (item: ShopItem) => ((item.amount ?? 1) > 1 ? `${item.name} ×${item.amount}` : item.name);

export function ItemCard({ item, coin, onOpen }: { item: ShopItem; coin: string; onOpen: (item: ShopItem) => void }) {
  const discount = item.discount_percent;
  return (
    <button
      type="button"
      onClick={() => onOpen(item)}
      className="group flex flex-col overflow-hidden rounded-xl border border-white/8 bg-ui-panel/60 text-left transition-colors hover:border-ui-brass/60"
      data-item-card={item.slug}
    >
      <div className="relative aspect-[4/3] w-full overflow-hidden">
        <ItemPicture src={item.image_url} className="h-full w-full transition-transform duration-500 group-hover:scale-[1.04]" />
        {typeof discount === "number" && discount !== 0 ? (
          <span className="absolute top-2 left-2 rounded-md bg-horde px-2 py-0.5 text-xs font-bold text-white" data-discount="">
            {`\u2212${discount}%`}
          </span>
        ) : null}
      </div>
      <div className="flex flex-1 flex-col gap-1.5 px-3 py-2.5">
        <span className="line-clamp-2 text-[15px] leading-snug text-ui-text">{withAmount(item)}</span>
        <span className="mt-auto">
          <PriceLine item={item} coin={coin} />
        </span>
      </div>
    </button>
  );
}

export function EmptyState({ title, body, children }: { title: string; body?: ReactNode; children?: ReactNode }) {
  return (
    <div className="flex flex-col items-center gap-3 py-20 text-center" data-empty-state="">
      <h2 className="font-display text-2xl text-ui-text">{title}</h2>
      {body ? <p className="max-w-md text-sm whitespace-pre-line text-ui-text/60">{body}</p> : null}
      {children}
    </div>
  );
}
