import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { createPortal } from "react-dom";
import { useI18n } from "../i18n/I18nProvider";
import { Icon } from "../components/icons";
import { Avatar } from "./presence";
import type { Friend, FriendRow } from "./model";

export const MENU = { width: 216, height: 172, margin: 8, keyOffset: 24 };

// Keeps the whole menu at least the margin inside the window.
export function clampMenu(x: number, y: number, vw = window.innerWidth, vh = window.innerHeight) {
  const { width, height, margin } = MENU;
  return {
    x: Math.max(margin, Math.min(x, vw - width - margin)),
    y: Math.max(margin, Math.min(y, vh - height - margin)),
  };
}

export function useFriendRow(gameName: (id: string) => string) {
  const { t } = useI18n();
  return (f: Friend): FriendRow => ({
    id: f.id,
    name: f.name ?? "",
    tag: f.orvtag ?? "",
    picture: f.avatar_url,
    state: f.state,
    note:
      f.state === "offline"
        ? (f.orvtag ?? "")
        : f.game
          ? t("friends.playing", { game: gameName(f.game) })
          : f.state === "away"
            ? t("presence.away")
            : f.state === "busy"
              ? t("presence.busy")
              : t("friends.inLauncher"),
  });
}

export interface FriendsListProps {
  friends: Friend[];
  gameName: (id: string) => string;
  unread: Record<string, number>;
  onTalk: (id: number) => void;
  onRemove: (f: FriendRow) => void;
  onBlock: (f: FriendRow) => void;
}

const SEARCH_FROM = 8;
const onlineOrder = ["online", "away", "busy"] as const;

export function FriendsList({ friends, gameName, unread, onTalk, onRemove, onBlock }: FriendsListProps) {
  const { t, n } = useI18n();
  const toRow = useFriendRow(gameName);
  const [search, setSearch] = useState("");
  const [folded, setFolded] = useState<Record<string, boolean>>({});
  const [menu, setMenu] = useState<{ row: FriendRow; x: number; y: number } | null>(null);
  const menuBox = useRef<HTMLDivElement>(null);

  const needle = friends.length >= SEARCH_FROM ? search.trim().toLowerCase() : "";
  const groups = useMemo(() => {
    const shown = needle ? friends.filter((f) => (f.name ?? "").toLowerCase().includes(needle)) : friends;
    const online = onlineOrder.flatMap((s) => shown.filter((f) => f.state === s));
    const offline = shown.filter((f) => f.state === "offline");
    return [
      { id: "online", label: t("realm.online"), members: online },
      { id: "offline", label: t("realm.offline"), members: offline },
    ].filter((g) => g.members.length);
  }, [friends, needle, t]);

  // The menu closes on a press outside it, on Escape and when the list scrolls.
  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const onDown = (e: globalThis.MouseEvent) => {
      if (!(e.target instanceof Node && menuBox.current?.contains(e.target))) close();
    };
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === "Escape") close();
    };
    document.addEventListener("mousedown", onDown);
    window.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      window.removeEventListener("keydown", onKey);
    };
  }, [menu]);

  const openMenu = (row: FriendRow, x: number, y: number) => setMenu({ row, ...clampMenu(x, y) });
  const atRow = (row: FriendRow, el: HTMLElement) => {
    const r = el.getBoundingClientRect();
    openMenu(row, r.left + MENU.keyOffset, r.bottom);
  };
  const onContext = (row: FriendRow) => (e: MouseEvent<HTMLElement>) => {
    e.preventDefault();
    // The context-menu key gives no pointer position.
    if (e.clientX === 0 && e.clientY === 0) atRow(row, e.currentTarget);
    else openMenu(row, e.clientX, e.clientY);
  };
  const onKey = (row: FriendRow) => (e: KeyboardEvent<HTMLElement>) => {
    if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) {
      e.preventDefault();
      atRow(row, e.currentTarget);
    }
  };
  const item = (fn: () => void) => () => {
    setMenu(null);
    fn();
  };
  const copyTag = (tag: string) => {
    try {
      void navigator.clipboard?.writeText(tag).catch(() => undefined);
    } catch {
      // No clipboard: nothing to tell.
    }
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      {friends.length >= SEARCH_FROM ? (
        <label className="mx-3 mb-2 flex items-center gap-2 rounded-md border border-white/10 bg-black/20 px-2.5 py-1.5">
          <Icon.Magnifier size={14} className="text-ui-text/45" />
          <input
            type="search"
            aria-label={t("friends.search")}
            placeholder={t("friends.search")}
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            className="min-w-0 flex-1 bg-transparent text-sm text-ui-text outline-none"
          />
        </label>
      ) : null}
      <div className="min-h-0 flex-1 overflow-y-auto px-2 pb-2" onScroll={() => setMenu(null)} data-friends-list="">
        {groups.length === 0 ? <div className="px-2 py-3 text-sm text-ui-text/50">{t("friends.none")}</div> : null}
        {groups.map((g) => {
          const isOpen = !!needle || !folded[g.id];
          return (
            <section key={g.id} data-group={g.id}>
              <button
                type="button"
                aria-expanded={isOpen}
                onClick={() => setFolded((m) => ({ ...m, [g.id]: isOpen }))}
                className="flex w-full items-center gap-1.5 px-2 pt-2 pb-1 text-xs font-bold tracking-wider text-ui-text/50 uppercase hover:text-ui-text/80"
              >
                <Icon.Chevron size={12} className={`transition-transform ${isOpen ? "rotate-90" : ""}`} />
                <span>{g.label}</span>
                <span className="font-normal" data-count="">
                  {n(g.members.length)}
                </span>
              </button>
              {isOpen
                ? g.members.map((f) => {
                    const row = toRow(f);
                    const count = unread[String(f.id)] ?? 0;
                    const offline = f.state === "offline";
                    const lit = menu?.row.id === f.id;
                    return (
                      <button
                        key={f.id}
                        type="button"
                        data-friend={f.id}
                        onClick={() => onTalk(f.id)}
                        onContextMenu={onContext(row)}
                        onKeyDown={onKey(row)}
                        className={`flex w-full items-center gap-2.5 rounded-lg px-2 py-1.5 text-left ${lit ? "bg-white/10" : "hover:bg-white/5"}`}
                      >
                        <Avatar name={row.name} picture={row.picture} size={36} state={f.state} dim={offline} />
                        <span className="flex min-w-0 flex-1 flex-col">
                          <span className={`truncate text-sm font-bold ${offline ? "text-ui-text/45" : "text-ui-text"}`}>{row.name}</span>
                          <span className="truncate text-xs text-ui-text/50">{row.note}</span>
                        </span>
                        {count > 0 ? (
                          <span
                            aria-label={t("chat.unread", { count })}
                            className="min-w-5 rounded-full bg-ui-accent px-1.5 text-center text-xs leading-5 font-bold text-ui-on-accent"
                            data-unread=""
                          >
                            {count > 99 ? "99+" : count}
                          </span>
                        ) : null}
                      </button>
                    );
                  })
                : null}
            </section>
          );
        })}
      </div>
      {menu
        ? createPortal(
        <div
          ref={menuBox}
          role="menu"
          aria-label={menu.row.name}
          data-friend-menu=""
          className="animate-fade-in-fast fixed z-[90] flex flex-col rounded-lg border border-white/10 bg-ui-panel p-1 shadow-2xl"
          style={{ left: menu.x, top: menu.y, width: MENU.width, height: MENU.height }}
        >
          <MenuItem label={t("friends.message")} onClick={item(() => onTalk(menu.row.id))} />
          <MenuItem label={t("friends.copyTag")} onClick={item(() => copyTag(menu.row.tag))} />
          <div role="separator" className="my-1 h-px bg-white/10" />
          <MenuItem label={t("friends.remove")} danger onClick={item(() => onRemove(menu.row))} />
          <MenuItem label={t("friends.block")} danger onClick={item(() => onBlock(menu.row))} />
        </div>,
            // Outside the column: its blurred backdrop would otherwise become the menu's frame.
            document.body,
          )
        : null}
    </div>
  );
}

const MenuItem = ({ label, onClick, danger }: { label: string; onClick: () => void; danger?: boolean }) => (
  <button
    type="button"
    role="menuitem"
    onClick={onClick}
    className={`flex flex-1 items-center rounded-md px-3 text-left text-sm hover:bg-white/5 ${danger ? "text-horde" : "text-ui-text/85"}`}
  >
    {label}
  </button>
);
