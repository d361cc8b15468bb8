import { invokeCommand } from "../bridge";

export const openUrl = (url: string) => invokeCommand<void>("plugin:opener|open_url", { url });
export const openPath = (path: string) => invokeCommand<void>("plugin:opener|open_path", { path });
export const revealItemInDir = (path: string) => invokeCommand<void>("plugin:opener|reveal_item_in_dir", { paths: [path] });
