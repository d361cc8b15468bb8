import { useEffect, useState } from "react";
import { commands } from "./ipc/commands";
import { I18nProvider } from "./i18n/I18nProvider";
import { MainScreen } from "./MainScreen";
import type { Settings } from "./types";

// The page's root: reads the settings once (no retry) and holds the text layer around the main screen.
export function Shell() {
  const [settings, setSettings] = useState<Settings | undefined>(undefined);
  useEffect(() => {
    let live = true;
    commands.settings().then(
      (s) => {
        if (live) setSettings(s);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <I18nProvider preference={settings?.ui_language || "auto"}>
      <MainScreen settings={settings} setSettings={setSettings} />
    </I18nProvider>
  );
}
