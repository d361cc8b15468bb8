import { useEffect, useState } from "react";
import { commands } from "./ipc/commands";
import { FatalScreen, LoadingScreen } from "./components/Screens";
import type { Settings } from "./types";

export interface MainScreenProps {
  settings: Settings | undefined;
  setSettings: (s: Settings) => void;
}

// The main screen's faces: the fatal face when the first catalog load fails, the loading face while
// the catalog, the settings or the active game is missing, else the layout.
export function MainScreen({ settings }: MainScreenProps) {
  const [catalog, setCatalog] = useState<unknown>(undefined);
  const [failure, setFailure] = useState<string | undefined>(undefined);

  useEffect(() => {
    let live = true;
    commands.catalog().then(
      (c) => live && setCatalog(c ?? null),
      (e) => live && setFailure(String(e)),
    );
    return () => {
      live = false;
    };
  }, []);

  if (failure !== undefined && catalog === undefined) return <FatalScreen message={failure} />;
  // The layout's views are not part of this page yet; every other state shows the loading face.
  void settings;
  return <LoadingScreen />;
}
