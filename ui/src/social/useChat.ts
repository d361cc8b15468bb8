import { useCallback, useEffect, useRef, useState } from "react";
import { commands } from "../ipc/commands";
import { useI18n } from "../i18n/I18nProvider";
import { uuid4, type ChatMessage } from "./model";

export const chatTiming = { pollMs: 4_000 };
export const reportReasons = ["spam", "scam", "insults", "other"] as const;
export type ReportReason = (typeof reportReasons)[number];

const isMessage = (m: unknown): m is ChatMessage =>
  !!m && typeof m === "object" && typeof (m as ChatMessage).id === "number" && Number.isFinite((m as ChatMessage).id);

// Received messages replace held ones with the same id; the log stays in id order.
export function mergeMessages(held: ChatMessage[] | null, received: unknown[]): ChatMessage[] {
  const byId = new Map((held ?? []).map((m) => [m.id, m]));
  for (const m of received) if (isMessage(m)) byId.set(m.id, m);
  return [...byId.values()].sort((a, b) => a.id - b.id);
}

export function useChat(friendId: number, onSeen: (friendId: number) => void) {
  const { t, tag } = useI18n();
  const [messages, setMessages] = useState<ChatMessage[] | null>(null);
  const [more, setMore] = useState(false);
  const [failed, setFailed] = useState(false);
  const held = useRef<ChatMessage[] | null>(null);
  const highest = useRef(0);
  const pending = useRef({ body: "", key: "" });
  const live = useRef(true);
  const words = useRef({ t, tag });
  words.current = { t, tag };
  const onSeenRef = useRef(onSeen);
  onSeenRef.current = onSeen;

  const call = useCallback(
    async (action: Record<string, unknown>) => {
      const reply = (await commands.messages(words.current.tag, { do: action.do, id: friendId, ...action })) as { state?: string; data?: unknown } | null;
      if (reply?.state !== "ok") throw words.current.t("friends.signIn");
      return (reply.data ?? {}) as Record<string, unknown>;
    },
    [friendId],
  );
  const merge = useCallback((received: unknown) => {
    held.current = mergeMessages(held.current, Array.isArray(received) ? received : []);
    setMessages(held.current);
  }, []);

  useEffect(() => {
    live.current = true;
    let pollSeq = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const poll = async () => {
      const seq = ++pollSeq;
      clearTimeout(timer);
      if (document.hasFocus() || highest.current === 0) {
        const after = highest.current;
        try {
          const data = await call(after ? { do: "read", after } : { do: "read" });
          if (!live.current) return;
          if (!after) setMore(data.more === true);
          merge(data.messages);
          for (const m of held.current ?? []) if (m.id > highest.current) highest.current = m.id;
          setFailed(false);
          onSeenRef.current(friendId);
        } catch {
          if (live.current) setFailed(true);
        }
      }
      // Only the newest poll goes on, so a focus during a poll never leaves two chains.
      if (!live.current || seq !== pollSeq) return;
      timer = setTimeout(poll, chatTiming.pollMs);
    };
    void poll();
    const onFocus = () => void poll();
    window.addEventListener("focus", onFocus);
    return () => {
      live.current = false;
      clearTimeout(timer);
      window.removeEventListener("focus", onFocus);
    };
  }, [friendId, call, merge]);

  const earlier = useCallback(async () => {
    const oldest = held.current?.[0];
    if (!oldest) return;
    const data = await call({ do: "read", before: oldest.id });
    if (!live.current) return;
    merge(data.messages);
    setMore(data.more === true);
  }, [call, merge]);

  const send = useCallback(
    async (text: string) => {
      // A retry of the same text keeps its key, so the site can tell it from a new message.
      if (pending.current.body !== text) pending.current = { body: text, key: uuid4() };
      const data = await call({ do: "send", body: text, key: pending.current.key });
      if (pending.current.body === text) pending.current = { body: "", key: "" };
      if (!live.current) return;
      // Merged without raising the poll's mark: a friend's message stored just before it is still fetched.
      merge([data.message]);
    },
    [call, merge],
  );

  const report = useCallback(async (reason: ReportReason) => {
    await call({ do: "report", reason });
  }, [call]);

  return { messages, more, failed, earlier, send, report };
}
