// The vote view: the ranking sites the project names for the signed-in player, each opened in the browser.
import { useEffect, useRef, useState } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { commands } from "../ipc/commands";
import { openExternal } from "../ipc/native";
import { IndeterminateStrip } from "../components/IndeterminateStrip";
import { Icon } from "../components/icons";
import { failureText, isSignedOut, okData } from "./model";
import { EmptyState } from "./parts";

interface Platform {
  id: string | number;
  name: string;
  description?: string;
  url: string;
}
type Status = "loading" | "ready" | "failed" | "signed_out";

export function VotePage({ signedIn, onSignIn }: { signedIn: boolean; onSignIn: () => void }) {
  const { t, tag } = useI18n();
  const [platforms, setPlatforms] = useState<Platform[]>([]);
  const [status, setStatus] = useState<Status>("loading");
  const [error, setError] = useState("");
  const [retries, setRetries] = useState(0);
  const loads = useRef(0);

  useEffect(() => {
    const seq = ++loads.current;
    const alive = () => seq === loads.current;
    if (!signedIn) {
      setStatus("signed_out");
      return;
    }
    setStatus("loading");
    commands.votePages(tag).then(
      (r) => {
        if (!alive()) return;
        if (isSignedOut(r)) return setStatus("signed_out");
        const data = okData<{ platforms?: Platform[] }>(r);
        if (!data) {
          setError(failureText(r));
          return setStatus("failed");
        }
        setPlatforms(Array.isArray(data.platforms) ? data.platforms : []);
        setStatus("ready");
      },
      (e) => {
        if (!alive()) return;
        setError(failureText(e));
        setStatus("failed");
      },
    );
    return () => {
      loads.current++;
    };
  }, [signedIn, tag, retries]);

  if (status === "signed_out")
    return (
      <EmptyState title={t("vote.signInTitle")} body={t("vote.signInBody")}>
        <button type="button" className="btn-primary px-5 py-2" onClick={onSignIn}>
          {t("id.signIn")}
        </button>
      </EmptyState>
    );
  if (status === "failed")
    return (
      <EmptyState title={t("vote.failed")} body={error}>
        <button type="button" className="btn-ghost px-4 py-2" onClick={() => setRetries((r) => r + 1)}>
          {t("shop.retry")}
        </button>
      </EmptyState>
    );
  if (status === "loading")
    return (
      <div role="status" aria-label={t("app.loading")} className="py-10">
        <IndeterminateStrip />
      </div>
    );
  if (!platforms.length) return <EmptyState title={t("vote.empty")} />;

  return (
    <div className="flex flex-col gap-6" data-vote="">
      <div>
        <h2 className="font-display text-3xl text-ui-text">{t("nav.vote")}</h2>
        <p className="text-sm text-ui-text/60">{t("vote.body")}</p>
      </div>
      <div className="grid grid-cols-2 gap-4">
        {platforms.map((p) => (
          <article key={p.id} className="flex flex-col gap-2 rounded-xl border border-white/8 bg-ui-panel/60 p-5" data-platform={p.id}>
            <h3 className="font-display text-2xl text-ui-text">{p.name}</h3>
            {p.description ? <p className="text-sm text-ui-text/65">{p.description}</p> : null}
            <button
              type="button"
              className="btn-primary mt-auto self-start px-4 py-2"
              aria-label={t("vote.openOn", { name: p.name })}
              onClick={() => void openExternal(p.url)}
            >
              {t("vote.open")}
              <Icon.External size={14} />
            </button>
          </article>
        ))}
      </div>
      <section className="flex flex-col gap-3">
        <h3 className="text-xs font-bold tracking-[0.18em] text-ui-brass uppercase">{t("vote.how")}</h3>
        <ol className="grid grid-cols-3 gap-4">
          {[1, 2, 3].map((i) => (
            <li key={i} className="flex flex-col gap-2 rounded-lg border border-white/8 bg-white/[0.02] p-4 text-sm text-ui-text/75">
              <span className="flex h-7 w-7 shrink-0 items-center justify-center rounded-full bg-ui-brass/20 font-bold text-ui-brass">{i}</span>
              <span className="break-words">{t(`vote.step${i}`)}</span>
            </li>
          ))}
        </ol>
      </section>
    </div>
  );
}
