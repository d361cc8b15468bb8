import { invokeCommand } from "../bridge";

export interface OpenOptions {
  directory: boolean;
  multiple: boolean;
  title?: string;
  defaultPath?: string;
}
export const open = (options: OpenOptions) => invokeCommand<unknown>("plugin:dialog|open", { options });
