import { useCallback, useState } from "react";
import { initial, presences, sitePicture, type FriendState, type Presence } from "./model";

const PRESENCE_KEY = "presence";

const stored = (): Presence => {
  const v = localStorage.getItem(PRESENCE_KEY);
  return presences.includes(v as Presence) ? (v as Presence) : "online";
};

export function usePresence(): [Presence, (p: Presence) => void] {
  const [presence, setState] = useState<Presence>(stored);
  const set = useCallback((p: Presence) => {
    localStorage.setItem(PRESENCE_KEY, p);
    setState(p);
  }, []);
  return [presence, set];
}

// The presence dot: a filled disc for online, away (notched) and busy (barred); a hollow ring otherwise.
export function PresenceDot({ state, size = 12 }: { state: Presence | FriendState; size?: number }) {
  const ring = state === "invisible" || state === "offline";
  return (
    <svg viewBox="0 0 12 12" width={size} height={size} aria-hidden="true" data-presence={state} className="shrink-0">
      <circle cx="6" cy="6" r="6" fill="rgb(var(--ui-bg))" />
      {ring ? (
        <circle cx="6" cy="6" r="3.6" fill="none" stroke="#8b8f9c" strokeWidth="1.8" />
      ) : state === "away" ? (
        <path d="M6 1.5a4.5 4.5 0 1 1-4.5 4.5h3a1.5 1.5 0 0 0 1.5-1.5z" fill="rgb(var(--ui-brass))" />
      ) : (
        <>
          <circle cx="6" cy="6" r="4.5" fill={state === "busy" ? "rgb(210 59 59)" : "rgb(73 177 32)"} />
          {state === "busy" ? <rect x="3.4" y="5.2" width="5.2" height="1.6" rx="0.8" fill="rgb(var(--ui-bg))" /> : null}
        </>
      )}
    </svg>
  );
}

// A round picture with the initial behind it, for accounts, friends and requests.
export function Avatar({
  name,
  picture,
  size,
  state,
  dim = false,
}: {
  name: string;
  picture: string | null | undefined;
  size: number;
  state?: Presence | FriendState;
  dim?: boolean;
}) {
  const [broken, setBroken] = useState<string | null>(null);
  const src = sitePicture(picture);
  const show = src && broken !== src;
  return (
    <span className="relative inline-flex shrink-0" style={{ width: size, height: size }} data-avatar="">
      <span
        className={`flex h-full w-full items-center justify-center overflow-hidden rounded-full bg-ui-raised font-bold text-ui-text/80 ${dim ? "opacity-50" : ""}`}
        style={{ fontSize: Math.round(size * 0.42) }}
      >
        {show ? <img src={src} alt="" className="h-full w-full object-cover" onError={() => setBroken(src)} /> : initial(name)}
      </span>
      {state ? (
        <span className="absolute -right-0.5 -bottom-0.5">
          <PresenceDot state={state} size={Math.max(10, Math.round(size * 0.34))} />
        </span>
      ) : null}
    </span>
  );
}
