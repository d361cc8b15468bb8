import { useI18n } from "../i18n/I18nProvider";
import { IndeterminateStrip } from "./IndeterminateStrip";

export function LoadingScreen() {
  const { t } = useI18n();
  return (
    <div className="hero-glow flex h-full items-center justify-center bg-ui-bg" data-face="loading">
      <div className="flex w-56 flex-col items-center gap-4">
        <div className="font-display text-3xl tracking-[0.35em] text-ui-brass">ORVELLIN</div>
        <IndeterminateStrip style={{ width: "100%" }} />
        <div className="text-sm text-ui-text/60">{t("app.loading")}</div>
      </div>
    </div>
  );
}

export function FatalScreen({ message }: { message: string }) {
  const { t } = useI18n();
  return (
    <div className="flex h-full items-center justify-center bg-ui-bg" data-face="fatal">
      <div className="flex max-w-xl flex-col items-center gap-3 px-8 text-center">
        <h1 className="font-display text-3xl text-horde">{t("app.fatalTitle")}</h1>
        <p className="selectable text-sm text-ui-text/70">{message}</p>
      </div>
    </div>
  );
}
