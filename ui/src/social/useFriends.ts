import { useCallback, useEffect, useRef, useState } from "react";
import { commands } from "../ipc/commands";
import { useI18n } from "../i18n/I18nProvider";
import { readFriends, type FriendsAction, type FriendsData, type Presence } from "./model";

export const friendsTiming = { syncMs: 60_000, focusGapMs: 10_000 };

interface SiteReply {
  state?: string;
  data?: unknown;
}

export function useFriends(signedIn: boolean, presence: Presence) {
  const { t, tag } = useI18n();
  const [list, setList] = useState<FriendsData | null>(null);
  const [failed, setFailed] = useState(false);
  const callSeq = useRef(0);
  const words = useRef({ t, tag });
  words.current = { t, tag };

  // Every call is numbered; a reply counts only while no newer call (or change of state) came after it.
  const act = useCallback(async (action: FriendsAction) => {
    const seq = ++callSeq.current;
    const reply = (await commands.friends(words.current.tag, action)) as SiteReply | null;
    if (reply?.state !== "ok") throw words.current.t("friends.signIn");
    if (seq === callSeq.current) {
      setList(readFriends(reply.data));
      setFailed(false);
    }
    return reply;
  }, []);

  useEffect(() => {
    callSeq.current++;
    if (!signedIn) {
      setList(null);
      setFailed(false);
      return;
    }
    let live = true;
    let last = 0;
    const sync = () => {
      last = Date.now();
      act({ do: "sync", state: presence === "invisible" ? "offline" : presence }).catch(() => {
        if (live) setFailed(true);
      });
    };
    sync();
    const timer = setInterval(sync, friendsTiming.syncMs);
    const onFocus = () => {
      if (Date.now() - last >= friendsTiming.focusGapMs) sync();
    };
    window.addEventListener("focus", onFocus);
    return () => {
      live = false;
      callSeq.current++;
      clearInterval(timer);
      window.removeEventListener("focus", onFocus);
    };
  }, [signedIn, presence, tag, act]);

  return { list, failed, act };
}
