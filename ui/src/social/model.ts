// What the site says about friends and messages, and the small helpers the social views share.
import { siteBase } from "../config";

export type Presence = "online" | "away" | "busy" | "invisible";
export type FriendState = "online" | "away" | "busy" | "offline";
export const presences: Presence[] = ["online", "away", "busy", "invisible"];
export const presenceLabel: Record<Presence, string> = {
  online: "realm.online",
  away: "presence.away",
  busy: "presence.busy",
  invisible: "presence.invisible",
};

export interface Friend {
  id: number;
  name: string;
  orvtag: string;
  avatar_url: string | null;
  state: FriendState;
  game: string | null;
}
export interface Request {
  id: number;
  name: string;
  orvtag: string;
  avatar_url: string | null;
}
export interface Pending {
  id: number;
  orvtag: string;
}
export interface FriendsData {
  orvtag: string | null;
  orvtag_changeable_at: string | null;
  friends: Friend[];
  incoming: Request[];
  outgoing: Pending[];
  blocked: Pending[];
}
export type FriendsAction =
  | { do: "sync"; state: FriendState }
  | { do: "chooseTag"; name: string }
  | { do: "add"; orvtag: string }
  | { do: "accept" | "remove" | "block" | "unblock"; id: number };
export type Act = (action: FriendsAction) => Promise<unknown>;

export interface ChatMessage {
  id: number;
  mine: boolean;
  body: string;
  at: string;
}

// A friend as the list and the chat show it.
export interface FriendRow {
  id: number;
  name: string;
  tag: string;
  picture: string | null;
  state: FriendState;
  note: string;
}

const list = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

// The site's JSON taken as it is, with missing lists read as empty so the views never trip on them.
export function readFriends(data: unknown): FriendsData {
  const d = (data && typeof data === "object" ? data : {}) as Partial<FriendsData>;
  return {
    orvtag: typeof d.orvtag === "string" && d.orvtag ? d.orvtag : null,
    orvtag_changeable_at: typeof d.orvtag_changeable_at === "string" && d.orvtag_changeable_at ? d.orvtag_changeable_at : null,
    friends: list<Friend>(d.friends),
    incoming: list<Request>(d.incoming),
    outgoing: list<Pending>(d.outgoing),
    blocked: list<Pending>(d.blocked),
  };
}

// A site picture: relative addresses resolve against the site; only web addresses are shown.
export function sitePicture(address: string | null | undefined, base: string = siteBase): string | null {
  if (!address || typeof address !== "string") return null;
  try {
    const url = new URL(address, base);
    return url.protocol === "https:" || url.protocol === "http:" ? url.href : null;
  } catch {
    return null;
  }
}

export const initial = (name: string | null | undefined) => {
  const first = (name ?? "").trim().charAt(0);
  return first ? first.toUpperCase() : "?";
};

export const failureText = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

// A random version-4 UUID; getRandomValues works in every context, randomUUID only in secure ones.
export function uuid4(): string {
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export const dayMonth = (tag: string, at: string | number | Date) =>
  new Intl.DateTimeFormat(tag, { day: "numeric", month: "long" }).format(new Date(at));
