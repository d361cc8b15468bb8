// Before a game's first download: the folder, its drive's free space against the game's estimate, the start.
import { useEffect, useRef, useState } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { useFormat } from "../format/useFormat";
import { commands } from "../ipc/commands";
import { pickFolder } from "../ipc/native";
import { Modal } from "../components/Modal";
import { Icon } from "../components/icons";
import { StatTile } from "./parts";
import type { Game } from "../game/model";

const GiB = 1024 ** 3;
// A fixed estimate per game; the job's plan has the real figure.
export const spaceNeeded = (gameId: string) => (gameId === "duskfall" ? 130 : gameId === "rimefall" ? 16 : 60) * GiB;

// A picked folder gets "Orvellin" and the game's id below it, with the separator the path itself uses,
// unless it already is the game's folder.
export function proposeFolder(picked: string, gameId: string): string {
  const sep = picked.includes("/") && !picked.includes("\\") ? "/" : "\\";
  const cut = picked.replace(/[\\/]+$/, "");
  if (cut.toLowerCase().endsWith(gameId.toLowerCase())) return cut;
  return `${cut}${sep}Orvellin${sep}${gameId}`;
}

export interface DiskFigures {
  total: number;
  free: number;
  mount: string;
}

export function InstallDialog({ game, onClose, onConfirm }: { game: Pick<Game, "id" | "name">; onClose: () => void; onConfirm: (folder: string) => void }) {
  const { t } = useI18n();
  const { bytes } = useFormat();
  const [folder, setFolder] = useState("");
  const [disk, setDisk] = useState<DiskFigures | null>(null);
  const [checking, setChecking] = useState(true);
  const seq = useRef(0);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  useEffect(() => {
    commands.defaultInstallRoot(game.id).then(
      (root) => {
        if (live.current && typeof root === "string") setFolder(root);
      },
      () => undefined,
    );
  }, [game.id]);

  // Only the newest text's answer counts; an older one may arrive last.
  useEffect(() => {
    const mine = ++seq.current;
    if (!folder) return;
    setChecking(true);
    commands.diskInfo(folder).then(
      (d) => {
        if (live.current && mine === seq.current) setDisk((d as DiskFigures | null) ?? null);
      },
      () => undefined,
    ).finally(() => {
      if (live.current && mine === seq.current) setChecking(false);
    });
  }, [folder]);

  const need = spaceNeeded(game.id);
  const enough = !disk || disk.free >= need;
  const canStart = folder.trim() !== "" && !checking;

  const browse = async () => {
    const picked = await pickFolder(t("install.browseTitle"), folder || undefined);
    if (!picked || !live.current) return;
    setFolder(proposeFolder(picked, game.id));
  };

  return (
    <Modal
      eyebrow={t("install.eyebrow")}
      title={game.name}
      width={36}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn-ghost px-4 py-2" onClick={onClose}>
            {t("common.cancel")}
          </button>
          <button type="button" className="btn-primary gap-2 px-4 py-2" disabled={!canStart} onClick={() => onConfirm(folder)} data-install-start="">
            <Icon.Download size={18} />
            {t("install.start")}
          </button>
        </>
      }
    >
      <div className="flex flex-col gap-4" data-install-dialog="">
        <div className="flex flex-col gap-1.5">
          <label htmlFor="install-folder" className="font-bold text-ui-text">
            {t("install.folder")}
          </label>
          <div className="flex gap-2">
            <input
              id="install-folder"
              className="selectable min-w-0 flex-1 rounded-lg border border-white/10 bg-black/30 px-3 py-2 font-mono text-sm text-ui-text"
              spellCheck={false}
              value={folder}
              onChange={(e) => setFolder(e.target.value)}
            />
            <button type="button" className="btn-ghost gap-2 px-3 py-2" onClick={() => void browse()}>
              <Icon.Folder size={18} />
              {t("install.browse")}
            </button>
          </div>
        </div>
        <div className="grid grid-cols-3 gap-3">
          <StatTile label={t("install.required")} value={`~${bytes(need)}`} />
          <StatTile label={t("install.free")} value={disk ? bytes(disk.free) : "—"} tone={enough ? undefined : "bad"} />
          <StatTile label={t("install.disk")} value={disk?.mount || "—"} mono />
        </div>
        {enough ? (
          <p className="flex items-start gap-2 text-sm" data-space="enough">
            <Icon.Check size={18} className="mt-0.5 shrink-0 text-status-online" />
            {t("install.enoughBody")}
          </p>
        ) : (
          <p className="flex items-start gap-2 text-sm" data-space="short">
            <Icon.Warning size={18} className="mt-0.5 shrink-0 text-horde" />
            {t("install.notEnoughBody", { size: bytes(need) })}
          </p>
        )}
        <p className="text-xs text-ui-text/50">{t("install.footnote")}</p>
      </div>
    </Modal>
  );
}
