// The shop view: the site's shop for the active game's realm, page by page, with the player's balance.
import { useCallback, useEffect, useRef, useState } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { commands } from "../ipc/commands";
import { IndeterminateStrip } from "../components/IndeterminateStrip";
import { Icon } from "../components/icons";
import { defaultQuery, failureText, filterActive, isSignedOut, okData, type Catalogue, type Query, type ShopItem, type TopUpTerms } from "./model";
import { EmptyState, ItemCard, ItemPicture, PriceLine } from "./parts";
import { ShopItemPage } from "./ShopItemPage";
import { TopUpDialog } from "./TopUpDialog";

export const SEARCH_DEBOUNCE_MS = 300;
const SEARCH_MAX = 100;
type Status = "loading" | "ready" | "failed" | "none" | "signed_out";
const sorts: Query["sort"][] = ["default", "cheap", "expensive", "name"];

export interface ShopPageProps {
  realm?: string | null;
  opensAt?: string | null;
  signedIn: boolean;
  onSignIn: () => void;
}

export function ShopPage({ realm, opensAt, signedIn, onSignIn }: ShopPageProps) {
  const { t, n, tag } = useI18n();
  const [query, setQuery] = useState<Query>(defaultQuery);
  const [searchText, setSearchText] = useState("");
  const [catalogue, setCatalogue] = useState<Catalogue | null>(null);
  const [status, setStatus] = useState<Status>("loading");
  const [error, setError] = useState("");
  const [open, setOpen] = useState<ShopItem | null>(null);
  const [topUpOpen, setTopUpOpen] = useState(false);
  const [terms, setTerms] = useState<TopUpTerms | null>(null);
  const [server, setServer] = useState<string | null>(null);
  const [retries, setRetries] = useState(0);
  const serverRef = useRef<string | null>(null);
  const heldRef = useRef<Catalogue | null>(null);
  const loads = useRef(0);
  const loadBase = useRef("");

  useEffect(() => {
    const seq = ++loads.current;
    const alive = () => seq === loads.current;
    // Another player or language starts the list over: the pages held belong to the old one.
    const base = `${signedIn}|${realm ?? ""}|${tag}`;
    const newBase = loadBase.current !== "" && loadBase.current !== base;
    loadBase.current = base;
    if (newBase && query.page > 1) {
      setQuery((q) => ({ ...q, page: 1 }));
      return;
    }
    if (!signedIn) {
      setStatus("signed_out");
      return;
    }
    if (!realm) {
      setStatus("none");
      return;
    }
    setStatus("loading");
    const asked = query;
    const send = (value: string | null) => commands.shopCatalogue(tag, value, asked);
    void (async () => {
      try {
        let reply = await send(serverRef.current);
        if (!alive()) return;
        let data = okData<Catalogue>(reply);
        if (data && serverRef.current === null) {
          const name = realm.toLowerCase();
          const match = (data.servers ?? []).find((s) => typeof s?.name === "string" && s.name.toLowerCase() === name);
          if (!match) {
            setStatus("none");
            return;
          }
          serverRef.current = match.value;
          setServer(match.value);
          if (match.value !== data.server) {
            reply = await send(match.value);
            if (!alive()) return;
            data = okData<Catalogue>(reply);
          }
        }
        if (isSignedOut(reply)) {
          setStatus("signed_out");
          return;
        }
        if (!data) throw reply;
        // Only the page after the one held is appended (the next page, or its retry).
        const held = heldRef.current;
        const append = asked.page > 1 && !!held && held.pagination?.current_page === asked.page - 1;
        const next = append ? { ...data, items: [...(held.items ?? []), ...(data.items ?? [])] } : data;
        heldRef.current = next;
        setCatalogue(next);
        setStatus("ready");
      } catch (e) {
        if (!alive()) return;
        setError(failureText(e));
        setStatus("failed");
      }
    })();
    return () => {
      loads.current++;
    };
  }, [signedIn, realm, tag, query, retries]);

  // Search: the trimmed text becomes the query a moment after typing stops.
  useEffect(() => {
    const text = searchText.trim();
    if (text === query.search) return;
    const timer = setTimeout(() => setQuery((q) => ({ ...q, search: text, page: 1 })), SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [searchText, query.search]);

  // The balance: on opening, on every focus of the window and after each purchase; the last call counts.
  const termsCalls = useRef(0);
  const signedInRef = useRef(signedIn);
  signedInRef.current = signedIn;
  const tagRef = useRef(tag);
  tagRef.current = tag;
  const loadTerms = useCallback(() => {
    const seq = ++termsCalls.current;
    if (!signedInRef.current) {
      setTerms(null);
      return;
    }
    commands.topUpTerms(tagRef.current).then(
      (r) => {
        if (seq === termsCalls.current) setTerms(okData<TopUpTerms>(r) ?? null);
      },
      () => undefined,
    );
  }, []);
  useEffect(() => {
    loadTerms();
    window.addEventListener("focus", loadTerms);
    return () => {
      window.removeEventListener("focus", loadTerms);
      termsCalls.current++;
    };
  }, [signedIn, tag, loadTerms]);
  useEffect(() => {
    if (!terms) setTopUpOpen(false);
  }, [terms]);

  const change = (patch: Partial<Query>) => setQuery((q) => ({ ...q, ...patch, page: 1 }));
  const reset = () => {
    setSearchText("");
    setQuery(defaultQuery);
  };

  if (status === "signed_out")
    return (
      <EmptyState title={t("shop.signInTitle")} body={t("shop.signInBody")}>
        <button type="button" className="btn-primary px-5 py-2" onClick={onSignIn}>
          {t("id.signIn")}
        </button>
      </EmptyState>
    );
  if (status === "none") return <EmptyState title={t("shop.empty")} />;
  if (status === "failed")
    return (
      <EmptyState title={t("shop.failed")} body={error}>
        <button type="button" className="btn-ghost px-4 py-2" onClick={() => setRetries((r) => r + 1)}>
          {t("shop.retry")}
        </button>
      </EmptyState>
    );

  const coin = terms?.coin_name ?? "";
  const loading = status === "loading";
  const items = catalogue?.items ?? [];
  const filtered = filterActive(query);
  const offer = filtered ? undefined : catalogue?.special_offers?.[0];
  const page = catalogue?.pagination;

  return (
    <div className="flex flex-col gap-5" data-shop="" data-status={status}>
      <div className="flex items-center gap-4">
        {open ? (
          <button type="button" className="btn-ghost px-3 py-1.5 text-sm" onClick={() => setOpen(null)}>
            <Icon.Chevron size={14} className="rotate-180" />
            {t("shop.back")}
          </button>
        ) : (
          <h2 className="font-display text-3xl text-ui-text">{t("nav.shop")}</h2>
        )}
        <div className="flex-1" />
        {terms ? (
          <>
            <span className="text-sm text-ui-text/60" data-balance="">
              {t("shop.balance")}{" "}
              <span className="font-bold text-ui-text tabular">
                {n(Math.floor(terms.balance ?? 0))} {coin}
              </span>
            </span>
            <button type="button" className="btn-primary px-4 py-1.5 text-sm" onClick={() => setTopUpOpen(true)}>
              {t("shop.topUp")}
            </button>
          </>
        ) : null}
      </div>

      {open && server !== null ? (
        <ShopItemPage
          key={open.slug}
          item={open}
          server={server}
          opensAt={opensAt}
          terms={terms}
          onOpen={setOpen}
          onTopUp={() => setTopUpOpen(true)}
          onSpent={loadTerms}
        />
      ) : null}

      <div className={open ? "hidden" : "flex flex-col gap-5"}>
        {!catalogue ? (
          <div role="status" aria-label={t("app.loading")} className="py-10">
            <IndeterminateStrip />
          </div>
        ) : (
          <>
            {offer ? <OfferBanner item={offer} coin={coin} onOpen={setOpen} /> : null}
            <div className="flex flex-wrap items-center gap-2" role="group" aria-label={t("addons.categories")}>
              {[{ slug: "", name: t("addons.all") }, ...(catalogue.categories ?? [])].map((c) => (
                <button
                  key={c.slug}
                  type="button"
                  aria-pressed={query.category === c.slug}
                  onClick={() => change({ category: c.slug })}
                  className={`rounded-full border px-3 py-1 text-sm ${
                    query.category === c.slug ? "border-ui-brass bg-ui-brass/15 text-ui-text" : "border-white/12 text-ui-text/65 hover:text-ui-text"
                  }`}
                >
                  {c.name}
                </button>
              ))}
            </div>
            <div className="flex flex-wrap items-center gap-4">
              <label className="flex min-w-[220px] flex-1 items-center gap-2 rounded-md border border-white/12 bg-black/25 px-3 py-1.5">
                <Icon.Magnifier size={16} className="text-ui-text/45" />
                <input
                  type="search"
                  value={searchText}
                  maxLength={SEARCH_MAX}
                  aria-label={t("shop.search")}
                  placeholder={t("shop.search")}
                  onChange={(e) => setSearchText(e.target.value.slice(0, SEARCH_MAX))}
                  className="min-w-0 flex-1 bg-transparent text-sm outline-none"
                />
              </label>
              {(["discounted", "affordable"] as const).map((k) => (
                <button
                  key={k}
                  type="button"
                  role="switch"
                  aria-checked={query[k]}
                  onClick={() => change({ [k]: !query[k] })}
                  className="flex items-center gap-2 text-sm text-ui-text/75"
                >
                  <span className={`relative h-5 w-9 rounded-full transition-colors ${query[k] ? "bg-ui-brass" : "bg-white/15"}`}>
                    <span className={`absolute top-0.5 h-4 w-4 rounded-full bg-white transition-all ${query[k] ? "left-[18px]" : "left-0.5"}`} />
                  </span>
                  {t(`shop.${k}`)}
                </button>
              ))}
              <label className="flex items-center gap-2 text-sm text-ui-text/60">
                {t("shop.sort")}
                <select
                  value={query.sort}
                  onChange={(e) => change({ sort: e.target.value as Query["sort"] })}
                  className="rounded-md border border-white/12 bg-ui-panel px-2 py-1 text-ui-text"
                >
                  {sorts.map((s) => (
                    <option key={s} value={s}>
                      {t(`shop.sort.${s}`)}
                    </option>
                  ))}
                </select>
              </label>
            </div>
            {items.length || loading ? (
              <div className={`grid grid-cols-3 gap-4 transition-opacity ${loading ? "opacity-50" : ""}`} aria-busy={loading || undefined} data-grid="">
                {items.map((item, i) => (
                  <ItemCard key={`${item.id}-${i}`} item={item} coin={coin} onOpen={setOpen} />
                ))}
              </div>
            ) : filtered ? (
              <EmptyState title={t("shop.nothing")}>
                <button type="button" className="btn-ghost px-4 py-2" onClick={reset}>
                  {t("shop.reset")}
                </button>
              </EmptyState>
            ) : (
              <EmptyState title={t("shop.empty")} />
            )}
            {page && page.current_page < page.last_page ? (
              <button
                type="button"
                className="btn-ghost self-center px-5 py-2"
                disabled={loading}
                onClick={() => setQuery((q) => ({ ...q, page: page.current_page + 1 }))}
              >
                {t("shop.more")}
              </button>
            ) : null}
          </>
        )}
      </div>
      {topUpOpen && terms ? <TopUpDialog terms={terms} onRefresh={loadTerms} onClose={() => setTopUpOpen(false)} /> : null}
    </div>
  );
}

function OfferBanner({ item, coin, onOpen }: { item: ShopItem; coin: string; onOpen: (item: ShopItem) => void }) {
  const { t, tag } = useI18n();
  const ends = item.special_offer_ends_at ? Date.parse(item.special_offer_ends_at) : NaN;
  return (
    <section className="relative flex h-[220px] overflow-hidden rounded-xl border border-white/8 bg-ui-panel/60" data-offer={item.slug}>
      <ItemPicture src={item.image_url} className="h-full w-[44%] shrink-0" />
      <div className="flex min-w-0 flex-1 flex-col justify-center gap-2 px-7">
        {Number.isFinite(ends) ? (
          <span className="text-xs font-bold tracking-wider text-ui-brass uppercase">
            {t("shop.offerUntil", { date: new Intl.DateTimeFormat(tag, { day: "numeric", month: "long" }).format(ends) })}
          </span>
        ) : null}
        <h3 className="line-clamp-2 font-display text-3xl leading-tight text-ui-text">{item.name}</h3>
        {item.description ? <p className="line-clamp-2 text-sm whitespace-pre-line text-ui-text/70">{item.description}</p> : null}
        <div className="mt-1 flex items-center gap-4">
          <button type="button" className="btn-primary shrink-0 px-4 py-2 whitespace-nowrap" onClick={() => onOpen(item)}>
            {t("shop.open")}
          </button>
          <PriceLine item={item} coin={coin} />
        </div>
      </div>
    </section>
  );
}
