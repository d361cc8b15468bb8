// One item of the shop: its model or picture, what it is and costs, and the ways to spend coins on it.
import { useEffect, useState } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { commands } from "../ipc/commands";
import { okData, type ItemDetails, type ShopItem, type TopUpTerms } from "./model";
import { ModelViewer } from "./ModelViewer";
import { ItemCard, PriceLine, withAmount } from "./parts";
import { BuyDialog, GiftDialog } from "./SpendDialogs";

export interface ShopItemPageProps {
  item: ShopItem;
  server: string;
  opensAt?: string | null;
  terms: TopUpTerms | null;
  onOpen: (item: ShopItem) => void;
  onTopUp: () => void;
  onSpent: () => void;
}

export function ShopItemPage({ item, server, opensAt, terms, onOpen, onTopUp, onSpent }: ShopItemPageProps) {
  const { t, n, tag } = useI18n();
  const [details, setDetails] = useState<ItemDetails | null>(null);
  const [dialog, setDialog] = useState<"buy" | "gift" | null>(null);

  useEffect(() => {
    let live = true;
    commands.shopItem(tag, server, item.slug).then(
      (r) => {
        const d = okData<ItemDetails>(r);
        if (live && d) setDetails(d);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [tag, server, item.slug]);

  const shown = details?.item ?? item;
  const coin = terms?.coin_name ?? "";
  const shortfall = terms ? shown.price - (terms.balance ?? 0) : 0;
  const similar = (details?.similar_items ?? []).slice(0, 3);

  return (
    <div className="flex flex-col gap-8" data-item-page={shown.slug}>
      <div className="grid grid-cols-[minmax(0,1fr)_minmax(0,1fr)] gap-8">
        <ModelViewer item={shown} />
        <div className="flex flex-col gap-3">
          {shown.category?.name ? <span className="text-xs font-bold tracking-[0.18em] text-ui-brass uppercase">{shown.category.name}</span> : null}
          <h2 className="font-display text-4xl leading-tight text-ui-text">{withAmount(shown)}</h2>
          {shown.description ? <p className="text-sm whitespace-pre-line text-ui-text/75">{shown.description}</p> : null}
          <PriceLine item={shown} coin={coin} large />
          {details?.purchasable === false ? (
            <p className="text-sm text-ui-text/70">{t("shop.closed")}</p>
          ) : (
            <div className="flex gap-3">
              <button type="button" className="btn-primary px-5 py-2.5" disabled={shortfall > 0} onClick={() => setDialog("buy")}>
                {t("shop.buy")}
              </button>
              <button type="button" className="btn-ghost px-5 py-2.5" disabled={shortfall > 0} onClick={() => setDialog("gift")}>
                {t("shop.gift")}
              </button>
            </div>
          )}
          {shortfall > 0 ? (
            <div className="flex items-center gap-3" data-short="">
              <span className="text-sm text-ui-brass">{t("shop.short", { amount: `${n(Math.ceil(shortfall))} ${coin}` })}</span>
              <button type="button" className="btn-ghost px-3 py-1.5 text-sm" onClick={onTopUp}>
                {t("shop.topUp")}
              </button>
            </div>
          ) : null}
        </div>
      </div>
      {similar.length ? (
        <section className="flex flex-col gap-3">
          <h3 className="text-xs font-bold tracking-[0.18em] text-ui-brass uppercase">{t("shop.similar")}</h3>
          <div className="grid grid-cols-3 gap-4">
            {similar.map((s) => (
              <ItemCard key={s.id} item={s} coin={coin} onOpen={onOpen} />
            ))}
          </div>
        </section>
      ) : null}
      {dialog === "buy" ? (
        <BuyDialog item={shown} server={server} opensAt={opensAt} coin={coin} onClose={() => setDialog(null)} onSpent={onSpent} />
      ) : dialog === "gift" ? (
        <GiftDialog item={shown} server={server} coin={coin} onClose={() => setDialog(null)} onSpent={onSpent} />
      ) : null}
    </div>
  );
}
