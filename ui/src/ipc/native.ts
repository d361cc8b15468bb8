// Native operations. Each framework module is loaded on first use and kept, so the page starts without them.
import { insideApp } from "./bridge";
import { preview } from "../preview/PreviewBackend";

const once = <T>(load: () => Promise<T>) => {
  let p: Promise<T> | undefined;
  return () => (p ??= load());
};
const windowModule = once(() => import("./fw/window"));
const appModule = once(() => import("./fw/app"));
const openerModule = once(() => import("./fw/opener"));
const dialogModule = once(() => import("./fw/dialog"));
const processModule = once(() => import("./fw/process"));

const nothing = () => Promise.resolve();

export const windowActions = {
  minimize: () => (insideApp() ? windowModule().then((m) => m.minimize()) : nothing()),
  close: () => (insideApp() ? windowModule().then((m) => m.close()) : nothing()),
  quit: () => (insideApp() ? processModule().then((m) => m.exit(0)) : nothing()),
  attention: () => (insideApp() ? windowModule().then((m) => m.requestUserAttention()) : nothing()),
};

export async function pickFolder(title: string, defaultPath?: string): Promise<string | undefined> {
  if (!insideApp()) return preview().pickFolder(defaultPath);
  const m = await dialogModule();
  const r = await m.open({ directory: true, multiple: false, title, defaultPath });
  return typeof r === "string" ? r : undefined;
}

export async function openExternal(address: string): Promise<void> {
  if (!address) return;
  if (!insideApp()) return preview().openExternal(address);
  return (await openerModule()).openUrl(address);
}

export async function openLocal(path: string): Promise<void> {
  if (!path || !insideApp()) return;
  return (await openerModule()).openPath(path);
}

export async function revealInFolder(path: string): Promise<void> {
  if (!path || !insideApp()) return;
  return (await openerModule()).revealItemInDir(path);
}

export async function appVersion(): Promise<string> {
  if (!insideApp()) return "1.0.0-dev";
  return (await appModule()).version();
}
